/*
    The UI tests' own X server. Before main (and so before JUCE opens a display) this starts a
    private Xvfb with a screen of a pinned size, so the size rules that compare a preset with the
    main display see the same display everywhere, with or without xvfb-run around the tests.

    A bare X server has no window manager, so the window-manager atoms JUCE looks up only "if they
    exist" are missing, and JUCE 7.0.5's first desktop window then ends the process with a BadAtom
    error. The atoms are created here and the connection that created them stays open, so the
    server neither resets nor forgets them.
*/

#include <X11/Xlib.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
constexpr const char* screenSize = "1920x1080x24";
constexpr int startTimeoutMs = 15000;
constexpr int stopTimeoutMs = 5000;
constexpr int attempts = 20;

/* Display numbers far above the :0 that JUCE falls back to without DISPLAY: other test programs
   that run meanwhile must not find this server and lose it when this process ends. */
constexpr int firstDisplayNumber = 300;
constexpr int displayNumberSpread = 5000;

const char* const windowManagerAtoms[] = {
    "WM_PROTOCOLS",
    "WM_TAKE_FOCUS",
    "WM_DELETE_WINDOW",
    "_NET_WM_PING",
    "WM_CHANGE_STATE",
    "WM_STATE",
    "_NET_WM_WINDOW_TYPE",
    "_NET_WM_STATE",
    "_NET_WM_STATE_HIDDEN",
    "_NET_WM_STATE_FULLSCREEN",
    "_NET_FRAME_EXTENTS",
    "_NET_WORKAREA",
    "_MOTIF_WM_HINTS",
    "_NET_WM_ALLOWED_ACTIONS",
    "_NET_WM_ACTION_RESIZE",
    "_NET_WM_ACTION_FULLSCREEN",
    "_NET_WM_ACTION_MINIMIZE",
    "_NET_WM_ACTION_CLOSE",
    "_NET_WM_WINDOW_TYPE_COMBO",
    "_NET_WM_WINDOW_TYPE_NORMAL",
    "_KDE_NET_WM_WINDOW_TYPE_OVERRIDE",
};

class PrivateDisplay
{
public:
    PrivateDisplay()
    {
        if (!startServer())
            std::fprintf (stderr, "UI tests: no private Xvfb; using DISPLAY=%s\n", std::getenv ("DISPLAY"));

        connection = XOpenDisplay (nullptr);

        if (connection == nullptr)
            return;

        for (const auto* name : windowManagerAtoms)
            XInternAtom (connection, name, False);

        XSync (connection, False);
    }

    ~PrivateDisplay()
    {
        if (connection != nullptr)
            XCloseDisplay (connection);

        if (server > 0)
        {
            // A server that has not ended a few seconds after being asked is killed: now and then
            // one stays asleep after SIGTERM, and the finished test program then never exits.
            kill (server, SIGTERM);

            for (int i = 0; i < stopTimeoutMs / 10 && waitpid (server, nullptr, WNOHANG) == 0; ++i)
                usleep (10000);

            if (waitpid (server, nullptr, WNOHANG) == 0)
            {
                kill (server, SIGKILL);
                waitpid (server, nullptr, 0);
            }
        }
    }

private:
    bool startServer()
    {
        for (int i = 0; i < attempts; ++i)
            if (startServerAt (firstDisplayNumber + (int) ((getpid() + i * 7919) % displayNumberSpread)))
                return true;

        return false;
    }

    bool startServerAt (int displayNumber)
    {
        int fds[2];

        if (pipe (fds) != 0)
            return false;

        server = fork();

        if (server < 0)
        {
            close (fds[0]);
            close (fds[1]);
            return false;
        }

        if (server == 0)
        {
            // The server goes with this process even when a test crashes, and never holds the
            // test's output open.
            prctl (PR_SET_PDEATHSIG, SIGTERM);
            close (fds[0]);
            const int quiet = open ("/dev/null", O_WRONLY);
            if (quiet >= 0)
            {
                dup2 (quiet, STDOUT_FILENO);
                dup2 (quiet, STDERR_FILENO);
            }
            const auto fd = std::to_string (fds[1]);
            const auto display = ":" + std::to_string (displayNumber);
            execlp ("Xvfb", "Xvfb", display.c_str(), "-displayfd", fd.c_str(), "-screen", "0", screenSize, "-nolisten", "tcp",
                    "-noreset", static_cast<char*> (nullptr));
            _exit (127);
        }

        close (fds[1]);

        // The server writes its display number and a newline once it accepts connections.
        std::string number;
        pollfd reader { fds[0], POLLIN, 0 };

        while (poll (&reader, 1, startTimeoutMs) > 0)
        {
            char c = 0;

            if (read (fds[0], &c, 1) != 1 || c == '\n')
                break;

            number += c;
        }

        close (fds[0]);

        if (number.empty())
        {
            kill (server, SIGTERM);
            waitpid (server, nullptr, 0);
            server = -1;
            return false;
        }

        setenv ("DISPLAY", (":" + number).c_str(), 1);
        return true;
    }

    pid_t server = -1;
    Display* connection = nullptr;
};

PrivateDisplay privateDisplay;
} // namespace
