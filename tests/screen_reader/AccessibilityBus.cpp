#include "screen_reader/AccessibilityBus.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "support/Requirement.h"

namespace {

using namespace std::chrono_literals;

const std::string launcherProgram = "/usr/libexec/at-spi-bus-launcher";
const std::string python = "/usr/bin/python3";

// The test's session bus, from the configuration the Orca test uses too.
void WriteBusConfig(const std::string& path, const std::string& socket) {
    std::ifstream in(ZENTREL_SESSION_BUS_CONFIG);
    std::string config((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t at = config.find("SOCKET</listen>");
    if (!in.is_open() || at == std::string::npos) {
        throw std::runtime_error("cannot read " + std::string(ZENTREL_SESSION_BUS_CONFIG));
    }
    std::ofstream(path) << config.replace(at, 6, socket);
}

std::string Missing() {
    for (const std::string& program : {launcherProgram, python}) {
        if (access(program.c_str(), X_OK) != 0) {
            return program + " is missing";
        }
    }
    try {
        RunTool({python, "-c", "import pyatspi"}, {}, "/dev/null");
    } catch (const std::exception&) {
        return "pyatspi is missing for " + python;
    }
    return {};
}

// Asks the session bus with dbus-send until the call is answered, while the process that
// should answer it runs. Throws std::runtime_error.
void AwaitAnswer(const std::vector<std::string>& call, const std::vector<std::string>& environment,
                 ChildProcess& answerer, const std::string& who) {
    std::vector<std::string> command{"dbus-send", "--session", "--print-reply"};
    command.insert(command.end(), call.begin(), call.end());
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    for (;;) {
        try {
            RunTool(command, environment, "/dev/null");
            return;
        } catch (const std::runtime_error&) {
            if (std::chrono::steady_clock::now() > deadline || !answerer.Running()) {
                throw std::runtime_error(who + " did not answer");
            }
            std::this_thread::sleep_for(20ms);
        }
    }
}

}  // namespace

AccessibilityBus::AccessibilityBus(const std::string& folder) : folder_(folder) {
    const std::string socket = folder + "/session-bus";
    WriteBusConfig(folder + "/session-bus.conf", socket);
    environment_ = {"DBUS_SESSION_BUS_ADDRESS=unix:path=" + socket, "XDG_RUNTIME_DIR=" + folder};
    std::vector<std::string> environment = environment_;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view variable(*entry);
        // The launcher's settings backend is set below; the first of two settings would win.
        if (!variable.starts_with("DBUS_SESSION_BUS_ADDRESS=") &&
            !variable.starts_with("XDG_RUNTIME_DIR=") &&
            !variable.starts_with("GSETTINGS_BACKEND=")) {
            environment.emplace_back(variable);
        }
    }
    session_.emplace(std::vector<std::string>{"dbus-daemon", "--nofork",
                                              "--config-file=" + folder + "/session-bus.conf"},
                     environment, folder + "/session-bus.log");
    AwaitAnswer(
        {"--dest=org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.GetId"},
        environment, *session_, "the session bus in " + folder);
    // The launcher starts the accessibility bus, and that bus the registry, as children of
    // their own. As root, all three live in a process namespace of their own, which the
    // kernel takes down with them should this test die before it can stop them.
    std::vector<std::string> launcher{launcherProgram, "--launch-immediately", "--screen-reader=1"};
    if (geteuid() == 0) {
        launcher.insert(launcher.begin(), {"unshare", "--pid", "--fork", "--kill-child"});
    }
    // The launcher keeps the desktop's switches in the user's settings, which other sessions of
    // the same user share and change; this one's stay its own.
    environment.emplace_back("GSETTINGS_BACKEND=memory");
    launcher_.emplace(launcher, environment, folder + "/at-spi-bus-launcher.log");
    AwaitAnswer({"--dest=org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus.GetAddress"}, environment,
                *launcher_, "the AT-SPI bus launcher in " + folder);
}

AccessibilityBus::~AccessibilityBus() {
    // The launcher, or its namespace, takes the accessibility bus down with it.
    launcher_->Stop(5s);
    session_->Stop(5s);
}

void AccessibilityBus::Enter() const {
    for (const std::string& entry : environment_) {
        const auto equals = entry.find('=');
        setenv(entry.substr(0, equals).c_str(), entry.substr(equals + 1).c_str(), 1);
    }
}

void RequireAccessibilityBus() {
    if (const std::string why = Missing(); !why.empty()) {
        SkipOrFail(why + "; scripts/install-deps.sh installs it");
    }
}

std::vector<std::string> AtspiClientCommand(const std::vector<std::string>& arguments) {
    std::vector<std::string> command{python, ZENTREL_ATSPI_CLIENT};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return command;
}
