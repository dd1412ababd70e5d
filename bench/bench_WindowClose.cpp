// How long the program takes to end once its window is closed: from the
// window manager's close request (_NET_CLOSE_WINDOW, as a title-bar button
// or a pager sends it) to the end of the process. The window runs on a
// private X server (Xvfb) with openbox and a session bus of its own as a GNOME
// user has one: gnome-keyring serving the Secret Service (the window reads the
// password from it as it starts) and the accessibility bridge on (its bus
// started on demand). Beside it the same program with no session bus at all,
// which is what the bus costs at the end.

#include <benchmark/benchmark.h>

#include <xcb/xcb.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <chrono>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// No query is sent: the address only has to be one of this benchmark's own.
constexpr const char* HostAddress = "127.4.31.1";
// Long enough for the start's password read to have been answered, as it
// has by the time a user closes the window.
constexpr auto SettleTime = std::chrono::milliseconds(800);
constexpr auto StartLimit = std::chrono::seconds(20);
constexpr auto EndLimit = std::chrono::seconds(10);

// A child process with its standard output readable by the parent; it is
// ended with the benchmark, whatever way that ends.
struct Child {
    pid_t Pid = -1;
    int Out = -1;
};

Child Spawn(const std::vector<std::string>& Args, const std::vector<std::string>& Env,
            bool ReadOut = false, const std::string& Input = {}) {
    int out[2] = {-1, -1};
    int in[2] = {-1, -1};
    if ((ReadOut && ::pipe2(out, O_CLOEXEC) != 0) ||
        (!Input.empty() && ::pipe2(in, O_CLOEXEC) != 0))
        return {};
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent)
            ::_exit(127);
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(ReadOut ? out[1] : null, 1);
        ::dup2(Input.empty() ? null : in[0], 0);
        ::dup2(null, 2);
        std::vector<char*> argv, envp;
        for (const std::string& a : Args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        for (const std::string& e : Env)
            envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        ::execvpe(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    if (ReadOut)
        ::close(out[1]);
    if (!Input.empty()) {
        ::close(in[0]);
        (void)!::write(in[1], Input.data(), Input.size());
        ::close(in[1]);
    }
    return {pid, ReadOut ? out[0] : -1};
}

// The first line the child prints, waiting at most Limit.
std::string FirstLine(const Child& Of, std::chrono::milliseconds Limit) {
    std::string line;
    const auto end = Clock::now() + Limit;
    ::fcntl(Of.Out, F_SETFL, O_NONBLOCK);
    while (Clock::now() < end) {
        char c;
        const ssize_t n = ::read(Of.Out, &c, 1);
        if (n == 1) {
            if (c == '\n')
                return line;
            line += c;
        } else if (n == 0) {
            break;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    return {};
}

void End(Child& Of) {
    if (Of.Pid <= 0)
        return;
    ::kill(Of.Pid, SIGTERM);
    for (int i = 0; i < 200 && ::waitpid(Of.Pid, nullptr, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ::kill(Of.Pid, SIGKILL);
    ::waitpid(Of.Pid, nullptr, WNOHANG);
    if (Of.Out >= 0)
        ::close(Of.Out);
    Of = {};
}

xcb_atom_t Atom(xcb_connection_t* C, const char* Name) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        C, xcb_intern_atom(C, 0, std::uint16_t(std::strlen(Name)), Name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}

std::vector<std::uint32_t> Cardinals(xcb_connection_t* C, xcb_window_t Window, xcb_atom_t Name,
                                     xcb_atom_t Type) {
    std::vector<std::uint32_t> values;
    xcb_get_property_reply_t* reply =
        xcb_get_property_reply(C, xcb_get_property(C, 0, Window, Name, Type, 0, 1024), nullptr);
    if (reply && reply->format == 32) {
        const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
        values.assign(data, data + xcb_get_property_value_length(reply) / 4);
    }
    std::free(reply);
    return values;
}

// A private X server with openbox, and when asked a session bus with the
// keyring on it; started once for the whole run.
class Desktop {
public:
    Desktop() {
        char folder[] = "/tmp/rh-bench-close-XXXXXX";
        if (!::mkdtemp(folder))
            return;
        FFolder = folder;
        ::mkdir((FFolder + "/runtime").c_str(), 0700);
        ::mkdir((FFolder + "/keyring").c_str(), 0700);
        ::mkdir((FFolder + "/keyring/runtime").c_str(), 0700);

        FServer = Spawn({"Xvfb", "-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten",
                         "tcp", "-noreset"},
                        Base(), true);
        const std::string number = FServer.Pid > 0 ? FirstLine(FServer, StartLimit) : "";
        if (number.empty()) {
            FError = "Xvfb did not start (scripts/install-deps display)";
            return;
        }
        FDisplay = ":" + number;
        FX = xcb_connect(FDisplay.c_str(), nullptr);
        if (xcb_connection_has_error(FX)) {
            FError = "cannot connect to Xvfb";
            return;
        }
        FRoot = xcb_setup_roots_iterator(xcb_get_setup(FX)).data->root;
        FClientList = Atom(FX, "_NET_CLIENT_LIST");
        FPid = Atom(FX, "_NET_WM_PID");
        FClose = Atom(FX, "_NET_CLOSE_WINDOW");
        FManager = Spawn({"openbox", "--sm-disable"}, WithHome(FFolder + "/wm"));
        const xcb_atom_t check = Atom(FX, "_NET_SUPPORTING_WM_CHECK");
        if (!WaitFor([&] { return !Cardinals(FX, FRoot, check, XCB_ATOM_WINDOW).empty(); })) {
            FError = "openbox did not take the screen";
            return;
        }

        // The machine's own session configuration: the accessibility bus and
        // the keyring's prompter are started on demand, as on a desktop.
        FBus = Spawn({"dbus-daemon", "--session", "--nofork", "--print-address=1"}, Base(), true);
        FBusAddress = FBus.Pid > 0 ? FirstLine(FBus, StartLimit) : "";
        if (FBusAddress.empty()) {
            FError = "dbus-daemon did not start";
            return;
        }
        std::vector<std::string> keyringEnv = WithHome(FFolder + "/keyring");
        keyringEnv.push_back("DBUS_SESSION_BUS_ADDRESS=" + FBusAddress);
        keyringEnv.push_back("XDG_RUNTIME_DIR=" + FFolder + "/keyring/runtime");
        FKeyring =
            Spawn({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"},
                  keyringEnv, false, "bench-keyring-password");
        const std::vector<std::string> lookup = {"dbus-send",
                                                 "--session",
                                                 "--print-reply",
                                                 "--dest=org.freedesktop.DBus",
                                                 "/org/freedesktop/DBus",
                                                 "org.freedesktop.DBus.GetNameOwner",
                                                 "string:org.freedesktop.secrets"};
        if (!WaitFor([&] { return Run(lookup, keyringEnv); })) {
            FError = "gnome-keyring-daemon did not serve the Secret Service";
            return;
        }
        FReady = true;
    }

    ~Desktop() {
        End(FKeyring);
        End(FBus);
        End(FManager);
        if (FX)
            xcb_disconnect(FX);
        End(FServer);
        if (!FFolder.empty())
            Run({"rm", "-rf", FFolder}, Base());
    }

    bool Ready() const { return FReady; }
    const std::string& Error() const { return FError; }

    // The program's environment: a home of its own, with or without the bus.
    std::vector<std::string> ProgramEnv(bool WithBus) const {
        std::vector<std::string> env = WithHome(FFolder + "/home");
        env.push_back("XDG_RUNTIME_DIR=" + FFolder + "/runtime");
        env.push_back("QT_QPA_PLATFORM=xcb");
        if (WithBus) {
            env.push_back("DBUS_SESSION_BUS_ADDRESS=" + FBusAddress);
            env.push_back("QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1");
        } else {
            env.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + FFolder + "/no-bus");
        }
        return env;
    }

    // The managed top-level window of process Pid, waiting for it.
    xcb_window_t WindowOf(pid_t Pid) {
        xcb_window_t found = 0;
        WaitFor([&] {
            for (std::uint32_t window : Cardinals(FX, FRoot, FClientList, XCB_ATOM_WINDOW)) {
                const std::vector<std::uint32_t> pid =
                    Cardinals(FX, window, FPid, XCB_ATOM_CARDINAL);
                if (!pid.empty() && pid_t(pid[0]) == Pid) {
                    found = window;
                    return true;
                }
            }
            return false;
        });
        return found;
    }

    void RequestClose(xcb_window_t Window) {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = Window;
        event.type = FClose;
        event.data.data32[0] = XCB_CURRENT_TIME;
        event.data.data32[1] = 2; // from a pager: the user's own request
        xcb_send_event(FX, 0, FRoot,
                       XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                       reinterpret_cast<const char*>(&event));
        xcb_flush(FX);
    }

private:
    std::vector<std::string> Base() const {
        std::vector<std::string> env;
        if (const char* path = std::getenv("PATH"))
            env.push_back(std::string("PATH=") + path);
        if (!FDisplay.empty())
            env.push_back("DISPLAY=" + FDisplay);
        return env;
    }
    std::vector<std::string> WithHome(const std::string& Home) const {
        ::mkdir(Home.c_str(), 0700);
        std::vector<std::string> env = Base();
        env.push_back("HOME=" + Home);
        env.push_back("XDG_CONFIG_HOME=" + Home + "/config");
        env.push_back("XDG_STATE_HOME=" + Home + "/state");
        env.push_back("XDG_DATA_HOME=" + Home + "/data");
        env.push_back("XDG_CACHE_HOME=" + Home + "/cache");
        return env;
    }
    bool Run(const std::vector<std::string>& Args, const std::vector<std::string>& Env) const {
        Child c = Spawn(Args, Env);
        int status = 0;
        return c.Pid > 0 && ::waitpid(c.Pid, &status, 0) == c.Pid && WIFEXITED(status) &&
               WEXITSTATUS(status) == 0;
    }
    template <typename F> static bool WaitFor(F Done) {
        const auto end = Clock::now() + StartLimit;
        while (Clock::now() < end) {
            if (Done())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    std::string FFolder, FDisplay, FBusAddress, FError;
    Child FServer, FManager, FBus, FKeyring;
    xcb_connection_t* FX = nullptr;
    xcb_window_t FRoot = 0;
    xcb_atom_t FClientList = 0, FPid = 0, FClose = 0;
    bool FReady = false;
};

Desktop& TheDesktop() {
    static Desktop desktop;
    return desktop;
}

void Measure(benchmark::State& State, bool WithBus) {
    if (::access(RH_BIN_DIR "/repair-history", X_OK) != 0) {
        State.SkipWithError("no " RH_BIN_DIR "/repair-history: build it first");
        return;
    }
    Desktop& desktop = TheDesktop();
    if (!desktop.Ready()) {
        State.SkipWithError(desktop.Error().c_str());
        return;
    }
    for (auto _ : State) {
        Child copy = Spawn({RH_BIN_DIR "/repair-history", "--host", HostAddress},
                           desktop.ProgramEnv(WithBus));
        const xcb_window_t window = copy.Pid > 0 ? desktop.WindowOf(copy.Pid) : 0;
        if (!window) {
            End(copy);
            State.SkipWithError("the window did not come up");
            return;
        }
        std::this_thread::sleep_for(SettleTime);
        const auto start = Clock::now();
        desktop.RequestClose(window);
        int status = 0;
        bool ended = false;
        while (Clock::now() - start < EndLimit) {
            if (::waitpid(copy.Pid, &status, WNOHANG) == copy.Pid) {
                ended = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        const auto took = Clock::now() - start;
        if (!ended) {
            End(copy);
            State.SkipWithError("the program did not end within 10 s of the close");
            return;
        }
        State.SetIterationTime(std::chrono::duration<double>(took).count());
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            State.SkipWithError("the program did not end with 0");
            return;
        }
    }
}

void BM_CloseToExit(benchmark::State& State) {
    Measure(State, true);
}
void BM_CloseToExitWithoutBus(benchmark::State& State) {
    Measure(State, false);
}

} // namespace

BENCHMARK(BM_CloseToExit)
    ->Name("WindowCloseToExit/ours")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK(BM_CloseToExitWithoutBus)
    ->Name("WindowCloseToExit/peer")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

BENCHMARK_MAIN();
