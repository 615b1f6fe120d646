#include "QSSampleLoader.h"

#include "engine/QSSamplerSound.h"

QSSampleLoader::QSSampleLoader (std::shared_ptr<QSStreamingThreadPool> pool) : threadPool (std::move (pool)) { }

QSSampleLoader::~QSSampleLoader()
{
    if (threadPool != nullptr)
        threadPool->cancelJob (*this);
}

void QSSampleLoader::setBufferSize (int frames)
{
    if (threadPool != nullptr)
        threadPool->cancelJob (*this);

    const juce::ScopedLock sl (loaderLock);
    bufferSize = juce::jmax (0, frames);

    for (auto* buffer : { &bufferA, &bufferB })
    {
        buffer->setSize (2, bufferSize);
        buffer->clear();
    }

    front = &bufferA;
    back = &bufferB;
    clearReadStateLocked();
}

void QSSampleLoader::clearReadState()
{
    if (threadPool != nullptr)
        threadPool->cancelJob (*this);

    const juce::ScopedLock sl (loaderLock);
    clearReadStateLocked();
}

void QSSampleLoader::clearReadStateLocked()
{
    sound = nullptr;
    fillPending = false;
    preloadLength = 0;
    readPosition = 0;
    frontIsPreload = false;
    started = false;
    startFrame = 0;
}

void QSSampleLoader::runJob()
{
    const juce::ScopedLock sl (loaderLock);

    if (sound != nullptr && bufferSize > 0)
        readPosition = sound->readLooped (*back, bufferSize, readPosition);

    fillPending = false;
}
