#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "process/VirtualDisplay.h"
#include "process/ZentrelProgram.h"
#include "support/ScratchFolder.h"

// A test that drives the real program: each test gets a scratch folder and an Xvfb display of
// its own, and every program it starts runs in a fresh network namespace. Skipped or failed
// (see SkipOrFail) without root, which namespaces need, or without the servers and tools it
// runs. On failure the output of the programs and of Xvfb is printed.
class DesktopTest : public ::testing::Test {
protected:
    void SetUp() override;
    // The window manager the display runs, none when empty.
    virtual std::string WindowManager() const { return ""; }
    void TearDown() override;

    const VirtualDisplay& Display() const { return *display_; }
    std::string Path(const std::string& name) const { return folder_->Path(name); }
    // The program lives until the test ends, so that the screen of a failure still shows it.
    ZentrelProgram& Start(const std::string& netSetup,
                          const std::vector<std::string>& arguments = {},
                          const ZentrelLaunch& launch = {});

private:
    std::optional<ScratchFolder> folder_;
    std::optional<VirtualDisplay> display_;
    std::vector<std::unique_ptr<ZentrelProgram>> programs_;
};
