// Start-up benchmark: how long a program takes from fork to the mapping of its
// first top-level window under a private Xvfb, and to the first drawing in that
// window, with its peak resident memory up to each moment, for Navoki against
// one or more yardstick programs. Each round starts every program once, in an
// order that turns from round to round, and pairs Navoki's start with each
// yardstick's.
//
//   startup_bench <Navoki> <yardstick>... [rounds]
//
// "Mapped" is the MapNotify that the X server sends to a client listening for
// SubstructureNotify on the root window; Xvfb runs no window manager, so that
// event comes straight from the program's own map request. "Painted" is the
// first DamageNotify of that window: a damage object is put on every top-level
// window as it is created, and Qt's windows have no background of their own,
// so the first damage is the program's first picture of the window. At the map
// the peak resident size is read from /proc (VmHWM); at the first paint the
// program is killed and reaped with wait4, whose rusage gives ru_maxrss.
#include "bench_timing.h"

#include <xcb/damage.h>
#include <xcb/xcb.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using bench::Clock;
using bench::median;
using bench::quantile;

[[noreturn]] void die(const std::string& what)
{
    throw std::runtime_error(what);
}

// In a forked child: points fd at /dev/null without touching stdio's buffers,
// which still hold the parent's unwritten output.
void quiet(int fd)
{
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
        dup2(null, fd);
        close(null);
    }
}

// A private Xvfb on a display number it picks itself (-displayfd).
class Xvfb {
public:
    Xvfb()
    {
        int fds[2];
        if (pipe(fds) != 0)
            die("pipe failed");
        pid_ = fork();
        if (pid_ < 0)
            die("fork failed");
        if (pid_ == 0) {
            close(fds[0]);
            const std::string fd = std::to_string(fds[1]);
            quiet(STDERR_FILENO);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24", "-nolisten", "tcp",
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        std::string number;
        pollfd pfd{fds[0], POLLIN, 0};
        const auto deadline = Clock::now() + std::chrono::seconds(20);
        while (number.find('\n') == std::string::npos) {
            if (Clock::now() > deadline || poll(&pfd, 1, 100) < 0)
                die("Xvfb did not report its display");
            if (pfd.revents == 0)
                continue;
            char buf[16];
            const ssize_t n = read(fds[0], buf, sizeof buf);
            if (n <= 0)
                die("Xvfb ended before it reported its display");
            number.append(buf, static_cast<size_t>(n));
        }
        close(fds[0]);
        display_ = ":" + number.substr(0, number.find('\n'));
    }
    ~Xvfb()
    {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;

    const std::string& display() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

// Our connection to that display, listening for windows mapped on the root.
class RootWatch {
public:
    explicit RootWatch(const std::string& display)
    {
        conn_ = xcb_connect(display.c_str(), nullptr);
        if (xcb_connection_has_error(conn_))
            die("cannot connect to " + display);
        root_ = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data->root;
        const xcb_query_extension_reply_t* damage = xcb_get_extension_data(conn_, &xcb_damage_id);
        if (!damage || !damage->present)
            die("the X server has no DAMAGE extension");
        damageEvent_ = damage->first_event + XCB_DAMAGE_NOTIFY;
        free(xcb_damage_query_version_reply(conn_, xcb_damage_query_version(conn_, 1, 1), nullptr));
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_request_check(conn_, xcb_change_window_attributes_checked(conn_, root_, XCB_CW_EVENT_MASK, &mask));
    }
    ~RootWatch() { xcb_disconnect(conn_); }
    RootWatch(const RootWatch&) = delete;
    RootWatch& operator=(const RootWatch&) = delete;

    // Forgets whatever earlier programs left queued.
    void drain()
    {
        free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr));
        while (xcb_generic_event_t* ev = xcb_poll_for_event(conn_))
            free(ev);
    }

    // The moments a program's first top-level window was mapped and first
    // drawn in, or nothing if `child` ends first or the deadline passes.
    // `atMap` runs as soon as the window is mapped.
    template <typename AtMap>
    std::optional<std::pair<Clock::time_point, Clock::time_point>> waitForPaint(pid_t child, Clock::time_point deadline,
                                                                                AtMap atMap)
    {
        pollfd pfd{xcb_get_file_descriptor(conn_), POLLIN, 0};
        xcb_window_t shown = XCB_NONE;
        Clock::time_point mappedAt{};
        for (;;) {
            while (xcb_generic_event_t* ev = xcb_poll_for_event(conn_)) {
                const uint8_t type = ev->response_type & 0x7f;
                std::optional<Clock::time_point> paintedAt;
                if (type == XCB_CREATE_NOTIFY) {
                    const auto* create = reinterpret_cast<xcb_create_notify_event_t*>(ev);
                    if (create->parent == root_ && !create->override_redirect)
                        watchDamage(create->window);
                } else if (type == XCB_MAP_NOTIFY && shown == XCB_NONE) {
                    const auto* map = reinterpret_cast<xcb_map_notify_event_t*>(ev);
                    if (map->event == root_ && !map->override_redirect) {
                        mappedAt = Clock::now();
                        shown = map->window;
                        atMap();
                    }
                } else if (type == damageEvent_ && shown != XCB_NONE) {
                    const auto* damage = reinterpret_cast<xcb_damage_notify_event_t*>(ev);
                    if (damage->drawable == shown)
                        paintedAt = Clock::now();
                }
                free(ev);
                if (paintedAt) {
                    forgetDamage();
                    return std::make_pair(mappedAt, *paintedAt);
                }
            }
            if (xcb_connection_has_error(conn_))
                die("lost the X connection");
            siginfo_t info{};
            if (waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                info.si_pid == child)
                break;
            if (Clock::now() > deadline)
                break;
            poll(&pfd, 1, 50);
        }
        forgetDamage();
        return std::nullopt;
    }

private:
    void watchDamage(xcb_window_t window)
    {
        const xcb_damage_damage_t damage = xcb_generate_id(conn_);
        xcb_damage_create(conn_, damage, window, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
        xcb_flush(conn_);
        damages_.push_back(damage);
    }

    // The program's windows go with it; their damage objects are dropped
    // here, and any error for a window already gone is only an event to skip.
    void forgetDamage()
    {
        for (const xcb_damage_damage_t damage : damages_)
            xcb_damage_destroy(conn_, damage);
        damages_.clear();
        xcb_flush(conn_);
    }

    xcb_connection_t* conn_ = nullptr;
    xcb_window_t root_ = 0;
    uint8_t damageEvent_ = 0;
    std::vector<xcb_damage_damage_t> damages_;
};

// The peak resident size of a running process so far, in kB.
long peakResidentKb(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::atol(line.c_str() + 6);
    die("no VmHWM for the program");
}

struct Sample {
    double mapMs;
    long mapKb;
    double paintMs;
    long paintKb;
};

Sample runOnce(const std::string& program, const std::string& display, const std::filesystem::path& workDir,
               RootWatch& watch)
{
    watch.drain();
    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid < 0)
        die("fork failed");
    if (pid == 0) {
        if (chdir(workDir.c_str()) != 0)
            _exit(126);
        setenv("DISPLAY", display.c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        quiet(STDOUT_FILENO);
        quiet(STDERR_FILENO);
        execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    long mapKb = 0;
    const auto moments =
        watch.waitForPaint(pid, start + std::chrono::seconds(30), [&] { mapKb = peakResidentKb(pid); });
    kill(pid, SIGKILL);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    if (!moments)
        die(program + " painted no window");
    const auto ms = [&](Clock::time_point t) { return std::chrono::duration<double, std::milli>(t - start).count(); };
    return {ms(moments->first), mapKb, ms(moments->second), usage.ru_maxrss};
}

}  // namespace

int main(int argc, char* argv[])
{
    std::vector<std::string> args(argv + 1, argv + argc);
    int rounds = 15;
    if (!args.empty() && !args.back().empty() &&
        std::all_of(args.back().begin(), args.back().end(), [](char c) { return c >= '0' && c <= '9'; })) {
        rounds = std::atoi(args.back().c_str());
        args.pop_back();
    }
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: %s <Navoki> <yardstick>... [rounds, at least 9]\n", argv[0]);
        return 2;
    }
    if (rounds < 9) {
        std::fprintf(stderr, "at least 9 rounds\n");
        return 2;
    }
    // programs[0] is Navoki, the others the yardsticks.
    std::vector<std::string> programs;
    for (const std::string& a : args)
        programs.push_back(std::filesystem::absolute(a));
    const auto nameOf = [](const std::string& program) { return std::filesystem::path(program).filename().string(); };

    try {
        // Every program starts in the same empty folder.
        std::string tmpl = (std::filesystem::temp_directory_path() / "navoki-startup-XXXXXX").string();
        if (!mkdtemp(tmpl.data()))
            die("mkdtemp failed");
        const std::filesystem::path workDir = tmpl;

        Xvfb xvfb;
        RootWatch watch(xvfb.display());

        // One round to warm the page cache and fontconfig's cache, not counted.
        for (const std::string& program : programs)
            runOnce(program, xvfb.display(), workDir, watch);

        // Four measures, each as Navoki's value, a yardstick's and their ratio.
        struct Measure {
            const char* name;
            double Sample::*ms = nullptr;
            long Sample::*kb = nullptr;
            std::vector<double> ours, theirs, ratio;
            double of(const Sample& s) const { return ms ? s.*ms : static_cast<double>(s.*kb); }
        };
        const std::vector<Measure> measureKinds{{"to map, ms", &Sample::mapMs, nullptr, {}, {}, {}},
                                                {"peak RSS at map, kB", nullptr, &Sample::mapKb, {}, {}, {}},
                                                {"to first paint, ms", &Sample::paintMs, nullptr, {}, {}, {}},
                                                {"peak RSS at paint, kB", nullptr, &Sample::paintKb, {}, {}, {}}};
        std::vector<std::vector<Measure>> measures(programs.size(), measureKinds);

        std::printf("Navoki against");
        for (size_t y = 1; y < programs.size(); ++y)
            std::printf(" %s", nameOf(programs[y]).c_str());
        std::printf("\n%5s %-20s |%9s %6s |%9s %6s |%9s %6s |%9s %6s\n", "round", "program", "map ms", "ratio",
                    "map kB", "ratio", "paint ms", "ratio", "paint kB", "ratio");
        for (int i = 0; i < rounds; ++i) {
            // Turn the order, so that each program takes each place in a round in turn.
            std::vector<Sample> samples(programs.size());
            for (size_t k = 0; k < programs.size(); ++k) {
                const size_t p = (k + static_cast<size_t>(i)) % programs.size();
                samples[p] = runOnce(programs[p], xvfb.display(), workDir, watch);
            }
            for (size_t y = 0; y < programs.size(); ++y) {
                std::printf("%5d %-20s", i + 1, nameOf(programs[y]).c_str());
                for (Measure& m : measures[y]) {
                    const double value = m.of(samples[y]);
                    if (y == 0) {
                        std::printf(m.ms ? " |%9.1f %6s" : " |%9.0f %6s", value, "");
                        continue;
                    }
                    m.ours.push_back(m.of(samples[0]));
                    m.theirs.push_back(value);
                    m.ratio.push_back(m.ours.back() / value);
                    std::printf(m.ms ? " |%9.1f %6.3f" : " |%9.0f %6.3f", value, m.ratio.back());
                }
                std::printf("\n");
            }
        }
        std::filesystem::remove_all(workDir);

        std::printf("medians of %d rounds (ratio: median of the per-round ratios, then their middle half)\n", rounds);
        for (size_t y = 1; y < programs.size(); ++y) {
            std::printf("Navoki against %s\n", nameOf(programs[y]).c_str());
            for (const Measure& m : measures[y])
                std::printf("  %-22s Navoki %9.1f, yardstick %9.1f, ratio %.3f (%.3f to %.3f)\n", m.name,
                            median(m.ours), median(m.theirs), median(m.ratio), quantile(m.ratio, 0.25),
                            quantile(m.ratio, 0.75));
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "startup_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
