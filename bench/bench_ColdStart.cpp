// A cold start on a real X display (Xvfb, with openbox managing it):
//   ColdStart/ours   from exec of repair-history to its query window mapped
//   ColdStart/peer   from exec of a bare Qt program (one 828x548 widget with one
//                    line edit, bench/BareWindow.cpp, built with the same
//                    flags) to its window mapped
// "Mapped" is the MapNotify of a top-level window whose _NET_WM_PID is the
// child's, seen by an X client of this process watching the root window. The
// two programs start in turn (ours, peer, peer, ours, ...), each with fresh
// HOME and XDG folders; each repetition is one start, and the table reads the
// median of the repetitions.

#include <benchmark/benchmark.h>

#include <xcb/xcb.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

constexpr int StartWaitMs = 20000;
constexpr int MapWaitMs = 20000;
constexpr int EndWaitMs = 5000;
constexpr int Repetitions = 15;

double Now() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Waits at most Ms for Pid to end; false when it is still running.
bool WaitForEnd(pid_t Pid, int Ms) {
    const int fd = int(::syscall(SYS_pidfd_open, Pid, 0));
    if (fd >= 0) {
        pollfd p{fd, POLLIN, 0};
        ::poll(&p, 1, Ms);
        ::close(fd);
    }
    int status = 0;
    return ::waitpid(Pid, &status, WNOHANG) == Pid;
}

// Ends Pid: SIGTERM, then SIGKILL when it does not end in time.
void End(pid_t Pid) {
    if (Pid <= 0)
        return;
    ::kill(Pid, SIGTERM);
    if (!WaitForEnd(Pid, EndWaitMs)) {
        ::kill(Pid, SIGKILL);
        int status = 0;
        ::waitpid(Pid, &status, 0);
    }
}

// Starts Program with Args and Env, standard input and output on /dev/null;
// OutFd, when given, becomes its standard output. 0 when it could not start.
// The timed programs start through posix_spawn, as a launcher starts them.
pid_t Spawn(const std::string& Program, const std::vector<std::string>& Args,
            const std::vector<std::string>& Env, int OutFd = -1) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (OutFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, OutFd, 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv{const_cast<char*>(Program.c_str())};
    for (const std::string& a : Args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& e : Env)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    pid_t pid = 0;
    const int error =
        posix_spawnp(&pid, Program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return error == 0 ? pid : 0;
}

// As Spawn, for the X server and the window manager: they end with this
// process even when it ends without its destructors (a crash, a kill).
pid_t SpawnTied(const std::string& Program, const std::vector<std::string>& Args,
                const std::vector<std::string>& Env, int OutFd = -1) {
    std::vector<char*> argv{const_cast<char*>(Program.c_str())};
    for (const std::string& a : Args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& e : Env)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid != 0)
        return pid > 0 ? pid : 0;
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent)
        ::_exit(127);
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(OutFd >= 0 ? OutFd : null, 1);
    ::dup2(null, 2);
    ::execvpe(Program.c_str(), argv.data(), envp.data());
    ::_exit(127);
}

// The caller's environment without what names a display or a session's
// folders; each start adds its own.
std::vector<std::string> BaseEnvironment() {
    static const char* const dropped[] = {"DISPLAY=",
                                          "WAYLAND_DISPLAY=",
                                          "HOME=",
                                          "XDG_CONFIG_HOME=",
                                          "XDG_CACHE_HOME=",
                                          "XDG_DATA_HOME=",
                                          "XDG_STATE_HOME=",
                                          "XDG_RUNTIME_DIR=",
                                          "QT_QPA_PLATFORM=",
                                          "DESKTOP_STARTUP_ID=",
                                          "XDG_ACTIVATION_TOKEN=",
                                          "DBUS_SESSION_BUS_ADDRESS="};
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        bool keep = true;
        for (const char* d : dropped)
            keep = keep && std::strncmp(*e, d, std::strlen(d)) != 0;
        if (keep)
            env.emplace_back(*e);
    }
    return env;
}

// A folder of its own under the temporary folder, removed with the object.
class TFreshFolder {
public:
    TFreshFolder() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "coldstart-XXXXXX").string();
        if (::mkdtemp(pattern.data()))
            FPath = pattern;
    }
    ~TFreshFolder() {
        std::error_code ignored;
        if (!FPath.empty())
            std::filesystem::remove_all(FPath, ignored);
    }
    TFreshFolder(const TFreshFolder&) = delete;
    TFreshFolder& operator=(const TFreshFolder&) = delete;
    const std::string& Path() const { return FPath; }

private:
    std::string FPath;
};

// Xvfb and openbox, started once for the whole run, and an X connection that
// watches the root window for new top-level windows.
class TDisplaySession {
public:
    bool Start(std::string& Error) {
        int pipe[2];
        if (::pipe2(pipe, O_CLOEXEC) != 0) {
            Error = "no pipe";
            return false;
        }
        // The server prints its display number once it takes connections.
        FServer = SpawnTied(
            "Xvfb",
            {"-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset"},
            BaseEnvironment(), pipe[1]);
        ::close(pipe[1]);
        if (FServer == 0) {
            ::close(pipe[0]);
            Error = "Xvfb could not be started (scripts/install-deps bench)";
            return false;
        }
        std::string number;
        const double deadline = Now() + StartWaitMs / 1000.0;
        while (number.find('\n') == std::string::npos && Now() < deadline) {
            pollfd p{pipe[0], POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0)
                continue;
            char buffer[32];
            const ssize_t n = ::read(pipe[0], buffer, sizeof buffer);
            if (n <= 0)
                break;
            number.append(buffer, size_t(n));
        }
        ::close(pipe[0]);
        if (number.find('\n') == std::string::npos) {
            Error = "Xvfb did not start (scripts/install-deps bench)";
            return false;
        }
        FDisplay = number.substr(0, number.find('\n'));
        FDisplay.insert(0, 1, ':');

        std::vector<std::string> env = BaseEnvironment();
        env.push_back("DISPLAY=" + FDisplay);
        env.push_back("HOME=" + FWmHome.Path());
        env.push_back("XDG_CONFIG_HOME=" + FWmHome.Path() + "/config");
        env.push_back("XDG_CACHE_HOME=" + FWmHome.Path() + "/cache");
        FWindowManager = SpawnTied("openbox", {"--sm-disable"}, env);
        if (FWindowManager == 0) {
            Error = "openbox could not be started (scripts/install-deps bench)";
            return false;
        }
        FConnection = xcb_connect(FDisplay.c_str(), nullptr);
        if (!FConnection || xcb_connection_has_error(FConnection)) {
            Error = "no connection to Xvfb";
            return false;
        }
        FRoot = xcb_setup_roots_iterator(xcb_get_setup(FConnection)).data->root;
        FPidAtom = Atom("_NET_WM_PID");
        const xcb_atom_t check = Atom("_NET_SUPPORTING_WM_CHECK");
        // Managed once the window manager has announced itself on the root.
        bool managed = false;
        const double managedBy = Now() + StartWaitMs / 1000.0;
        while (!managed && Now() < managedBy) {
            xcb_get_property_reply_t* reply = xcb_get_property_reply(
                FConnection, xcb_get_property(FConnection, 0, FRoot, check, XCB_ATOM_WINDOW, 0, 1),
                nullptr);
            managed = reply && xcb_get_property_value_length(reply) == 4;
            std::free(reply);
            if (!managed) {
                if (WaitForEnd(FWindowManager, 20)) {
                    FWindowManager = 0;
                    break;
                }
            }
        }
        if (!managed) {
            Error = "openbox did not take the screen (scripts/install-deps bench)";
            return false;
        }
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(FConnection, FRoot, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(FConnection);
        return true;
    }

    ~TDisplaySession() {
        if (FConnection)
            xcb_disconnect(FConnection);
        End(FWindowManager);
        End(FServer);
    }

    // Starts Program with fresh folders and returns the seconds from its
    // start to its first top-level window mapped; nothing when it did not
    // map one in time (Error says why). The program is ended before this
    // returns.
    std::optional<double> TimeToMapped(const std::string& Program, std::string& Error) {
        TFreshFolder home;
        for (const char* sub : {"/config", "/cache", "/data", "/state", "/runtime"})
            std::filesystem::create_directory(home.Path() + sub);
        std::filesystem::permissions(home.Path() + "/runtime", std::filesystem::perms::owner_all);
        std::vector<std::string> env = BaseEnvironment();
        env.push_back("DISPLAY=" + FDisplay);
        env.push_back("QT_QPA_PLATFORM=xcb");
        env.push_back("HOME=" + home.Path());
        env.push_back("XDG_CONFIG_HOME=" + home.Path() + "/config");
        env.push_back("XDG_CACHE_HOME=" + home.Path() + "/cache");
        env.push_back("XDG_DATA_HOME=" + home.Path() + "/data");
        env.push_back("XDG_STATE_HOME=" + home.Path() + "/state");
        env.push_back("XDG_RUNTIME_DIR=" + home.Path() + "/runtime");
        Drain();

        const double started = Now();
        const pid_t pid = Spawn(Program, {}, env);
        if (pid == 0) {
            Error = Program + " could not be started";
            return std::nullopt;
        }
        std::optional<double> mapped;
        const double deadline = started + MapWaitMs / 1000.0;
        const int fd = xcb_get_file_descriptor(FConnection);
        // Readable once the child has ended.
        const int ended = int(::syscall(SYS_pidfd_open, pid, 0));
        bool died = false;
        while (!mapped && !died && Now() < deadline) {
            xcb_generic_event_t* event = xcb_poll_for_event(FConnection);
            if (!event) {
                if (xcb_connection_has_error(FConnection))
                    break;
                pollfd p[2]{{fd, POLLIN, 0}, {ended, POLLIN, 0}};
                ::poll(p, ended >= 0 ? 2 : 1, 50);
                died = ended >= 0 && (p[1].revents & POLLIN);
                continue;
            }
            const double at = Now();
            const uint8_t type = event->response_type & 0x7f;
            if (type == XCB_CREATE_NOTIFY) {
                const auto* created = reinterpret_cast<xcb_create_notify_event_t*>(event);
                // Its own map comes to the frame the window manager gives it:
                // the window itself is watched from now on.
                if (!created->override_redirect && created->parent == FRoot) {
                    const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
                    xcb_change_window_attributes(FConnection, created->window, XCB_CW_EVENT_MASK,
                                                 &mask);
                    xcb_flush(FConnection);
                }
            } else if (type == XCB_MAP_NOTIFY) {
                const auto* map = reinterpret_cast<xcb_map_notify_event_t*>(event);
                if (map->event == map->window && PidOf(map->window) == pid)
                    mapped = at - started;
            }
            std::free(event);
        }
        if (ended >= 0)
            ::close(ended);
        End(pid);
        if (!mapped)
            Error =
                Program + (died ? " ended before it mapped a window" : " mapped no window in time");
        return mapped;
    }

private:
    xcb_atom_t Atom(const char* Name) {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
            FConnection, xcb_intern_atom(FConnection, 0, uint16_t(std::strlen(Name)), Name),
            nullptr);
        const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return atom;
    }

    pid_t PidOf(xcb_window_t Window) {
        xcb_get_property_reply_t* reply = xcb_get_property_reply(
            FConnection,
            xcb_get_property(FConnection, 0, Window, FPidAtom, XCB_ATOM_CARDINAL, 0, 1), nullptr);
        pid_t pid = 0;
        if (reply && xcb_get_property_value_length(reply) == 4)
            pid = pid_t(*static_cast<uint32_t*>(xcb_get_property_value(reply)));
        std::free(reply);
        return pid;
    }

    // Drops the events of earlier runs.
    void Drain() {
        while (xcb_generic_event_t* event = xcb_poll_for_event(FConnection))
            std::free(event);
    }

    pid_t FServer = 0;
    pid_t FWindowManager = 0;
    TFreshFolder FWmHome;
    std::string FDisplay;
    xcb_connection_t* FConnection = nullptr;
    xcb_window_t FRoot = 0;
    xcb_atom_t FPidAtom = XCB_ATOM_NONE;
};

// RH_COLDSTART_PROGRAM names another build of ours (to compare two builds
// beside the same peer).
const std::string OursProgram = std::getenv("RH_COLDSTART_PROGRAM")
                                    ? std::getenv("RH_COLDSTART_PROGRAM")
                                    : RH_BIN_DIR "/repair-history";
const std::string PeerProgram = RH_BENCH_DIR "/bare-window";

// The starts, made in pairs so that ours and the peer alternate on the same
// machine; each benchmark takes the times of its own side.
class TStarts {
public:
    std::optional<double> Next(bool Ours, std::string& Error) {
        if (!FSession) {
            FSession.emplace();
            if (!FSession->Start(FError))
                return std::nullopt;
            // The first start of each reads its files from the disk.
            std::string ignored;
            (void)FSession->TimeToMapped(OursProgram, ignored);
            (void)FSession->TimeToMapped(PeerProgram, ignored);
        }
        if (!FError.empty()) {
            Error = FError;
            return std::nullopt;
        }
        std::deque<double>& queue = Ours ? FOurs : FPeer;
        if (queue.empty()) {
            // Who goes first alternates, so neither always follows the other.
            const bool oursFirst = FPairs++ % 2 == 0;
            for (const bool ours : {oursFirst, !oursFirst}) {
                const std::optional<double> t =
                    FSession->TimeToMapped(ours ? OursProgram : PeerProgram, Error);
                if (!t)
                    return std::nullopt;
                (ours ? FOurs : FPeer).push_back(*t);
            }
        }
        const double t = queue.front();
        queue.pop_front();
        return t;
    }

private:
    std::optional<TDisplaySession> FSession;
    std::string FError;
    std::deque<double> FOurs, FPeer;
    unsigned FPairs = 0;
};

TStarts Starts;

void ColdStart(benchmark::State& State, bool Ours) {
    for (auto _ : State) {
        std::string error;
        const std::optional<double> t = Starts.Next(Ours, error);
        if (!t) {
            State.SkipWithError(error.c_str());
            break;
        }
        State.SetIterationTime(*t);
    }
}

BENCHMARK_CAPTURE(ColdStart, ours, true)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(Repetitions);
BENCHMARK_CAPTURE(ColdStart, peer, false)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(Repetitions);

} // namespace

BENCHMARK_MAIN();
