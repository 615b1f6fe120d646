/*
 * Seals a short text with AES-256-GCM and opens it again, using OpenSSL and one key held in a
 * private file. Both directions get the key from getKey, which reads the file or creates it, so a
 * call of either kind may write to disk. The sealed layout is marker, nonce, ciphertext and tag,
 * and protect and unprotect compute the same offsets from the same constants: a change to a size
 * or to the order has to reach both. The key is not cached, so the file is opened again for each
 * use.
 */
#include "QSTokenProtection.h"

#include "core/QSFileUtilities.h"
#include "core/QSLogger.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace QSTokenProtection
{
namespace
{
constexpr const char* keyFileName = "login.key";
constexpr std::array<unsigned char, 4> marker { 'Q', 'S', 'T', '1' };
// AES-256 takes a key of exactly 32 bytes. readKey also compares the file's size with this value.
constexpr size_t keySize = 32;
// OpenSSL's GCM expects a 12-byte nonce by default, so neither direction sets the length with a
// control call.
constexpr size_t nonceSize = 12;
constexpr size_t tagSize = 16;

using Key = std::array<unsigned char, keySize>;

struct CipherContextDeleter
{
    void operator() (EVP_CIPHER_CTX* context) const noexcept { EVP_CIPHER_CTX_free (context); }
};

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter>;

/** Runs a read or a write until the whole size has gone through; false at an error or an end. */
template <typename Byte, typename Transfer>
bool transferExactly (Byte* data, size_t size, Transfer transfer)
{
    size_t done = 0;

    while (done < size)
    {
        const auto n = transfer (data + done, size - done);

        // A signal can interrupt the call before a byte has moved. That is no failure, so the same
        // remainder is asked for again.
        if (n < 0 && errno == EINTR)
            continue;

        if (n <= 0)
            return false;

        // read and write may move less than asked: after 20 of 32 bytes the next round asks for 12
        // at data + 20.
        done += (size_t) n;
    }

    return true;
}

bool readExactly (int fd, unsigned char* data, size_t size)
{
    return transferExactly (data, size, [fd] (unsigned char* at, size_t left) { return ::read (fd, at, left); });
}

bool writeExactly (int fd, const unsigned char* data, size_t size)
{
    return transferExactly (data, size, [fd] (const unsigned char* at, size_t left) { return ::write (fd, at, left); });
}

/** Reads the key, refusing a file that others could read or that is not ours and whole. */
std::optional<Key> readKey (const juce::File& file)
{
    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);

    if (fd < 0)
        return std::nullopt;

    struct stat info
    {
    };
    Key key {};
    // The checks use the open descriptor, not the path, so the file that is checked is the file
    // that is read. Mask 077 covers the group and other bits: mode 0600 leaves 0 and passes, 0640
    // leaves 040 and is refused. The exact size also turns away a file that another process has
    // created but not yet filled.
    const bool good = ::fstat (fd, &info) == 0 && S_ISREG (info.st_mode) && info.st_uid == ::geteuid()
                      && (info.st_mode & 077) == 0 && info.st_size == (off_t) keySize && readExactly (fd, key.data(), keySize);
    ::close (fd);

    if (!good)
        return std::nullopt;

    return key;
}

/** The key, made on first use. Created exclusively, so two processes starting together agree on
    one key: the loser of the race reads the winner's. */
std::optional<Key> getKey()
{
    const auto folder = getApplicationDataFolder();
    ::chmod (folder.getFullPathName().toRawUTF8(), 0700);
    const auto file = getKeyFile (folder);

    if (auto key = readKey (file))
        return key;

    // O_EXCL makes the open fail with EEXIST when the file is already there, even one that readKey
    // has just refused, so an existing key is not overwritten.
    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);

    if (fd < 0)
    {
        if (errno == EEXIST)
        {
            // Another process is writing it; its 32 bytes follow at once.
            for (int attempt = 0; attempt < 20; ++attempt)
            {
                // Twenty tries with 5 ms after each wait about 100 ms in all; a file that is still
                // refused then ends at the log line below.
                if (auto key = readKey (file))
                    return key;

                juce::Thread::sleep (5);
            }
        }

        qsLogError ("The login key file " + file.getFullPathName() + " cannot be used.");
        return std::nullopt;
    }

    Key key {};
    // The key is flushed to disk before it is used, because a text sealed under a key that is then
    // lost cannot be opened again.
    const bool written =
        RAND_bytes (key.data(), (int) keySize) == 1 && writeExactly (fd, key.data(), keySize) && ::fsync (fd) == 0;
    ::close (fd);

    if (!written)
    {
        // A part-written file would fail the size check on later calls and also block a new one
        // through O_EXCL, so it is removed and the next call starts afresh.
        file.deleteFile();
        return std::nullopt;
    }

    return key;
}
} // namespace

juce::File getKeyFile (const juce::File& folder)
{
    return folder.getChildFile (keyFileName);
}

juce::String protect (const juce::String& token)
{
    const auto key = getKey();

    if (!key || token.isEmpty())
        return {};

    const auto plainSize = token.getNumBytesAsUTF8();
    // GCM adds no padding. A token of 40 bytes needs 4 + 12 + 40 + 16 = 72 bytes, with the nonce
    // at 4, the ciphertext at 16 and the tag at 56.
    juce::MemoryBlock sealed (marker.size() + nonceSize + plainSize + tagSize, true);
    auto* out = static_cast<unsigned char*> (sealed.getData());
    std::copy (marker.begin(), marker.end(), out);
    auto* nonce = out + marker.size();
    auto* cipherText = nonce + nonceSize;
    auto* tag = cipherText + plainSize;

    if (RAND_bytes (nonce, (int) nonceSize) != 1)
        return {};

    CipherContext context (EVP_CIPHER_CTX_new());
    int length = 0;
    int finalLength = 0;

    if (context == nullptr || EVP_EncryptInit_ex (context.get(), EVP_aes_256_gcm(), nullptr, key->data(), nonce) != 1
        || EVP_EncryptUpdate (context.get(), cipherText, &length, reinterpret_cast<const unsigned char*> (token.toRawUTF8()),
                              (int) plainSize)
               != 1
        || EVP_EncryptFinal_ex (context.get(), cipherText + length, &finalLength) != 1
        || EVP_CIPHER_CTX_ctrl (context.get(), EVP_CTRL_GCM_GET_TAG, (int) tagSize, tag) != 1)
        return {};

    return juce::Base64::toBase64 (sealed.getData(), sealed.getSize());
}

juce::String unprotect (const juce::String& stored)
{
    juce::MemoryOutputStream decoded;

    if (stored.isEmpty() || !juce::Base64::convertFromBase64 (decoded, stored))
        return stored;

    const auto sealed = decoded.getMemoryBlock();

    // Plain text can happen to be valid Base64, so the size and the marker decide. The smallest
    // sealed size is 4 + 12 + 16 = 32 bytes, which keeps cipherSize below from going under zero.
    if (sealed.getSize() < marker.size() + nonceSize + tagSize
        || !std::equal (marker.begin(), marker.end(), static_cast<const unsigned char*> (sealed.getData())))
        return stored;

    const auto key = getKey();

    if (!key)
        return {};

    const auto* in = static_cast<const unsigned char*> (sealed.getData());
    const auto* nonce = in + marker.size();
    const auto* cipherText = nonce + nonceSize;
    const auto cipherSize = sealed.getSize() - marker.size() - nonceSize - tagSize;
    std::array<unsigned char, tagSize> tag {};
    std::copy (cipherText + cipherSize, cipherText + cipherSize + tagSize, tag.begin());

    juce::HeapBlock<char> plain (cipherSize + 1, true);
    CipherContext context (EVP_CIPHER_CTX_new());
    int length = 0;
    int finalLength = 0;

    // The expected tag has to be set before the final step, which compares it and fails on a
    // mismatch. The decrypted bytes are returned only after that step has succeeded.
    if (context == nullptr || EVP_DecryptInit_ex (context.get(), EVP_aes_256_gcm(), nullptr, key->data(), nonce) != 1
        || EVP_DecryptUpdate (context.get(), reinterpret_cast<unsigned char*> (plain.get()), &length, cipherText,
                              (int) cipherSize)
               != 1
        || EVP_CIPHER_CTX_ctrl (context.get(), EVP_CTRL_GCM_SET_TAG, (int) tagSize, tag.data()) != 1
        || EVP_DecryptFinal_ex (context.get(), reinterpret_cast<unsigned char*> (plain.get()) + length, &finalLength) != 1)
        return {};

    return juce::String::fromUTF8 (plain.get(), length + finalLength);
}
} // namespace QSTokenProtection
