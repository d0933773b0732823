#pragma once

#include <string>
#include <string_view>

// A folder of the test's own, made by mkdtemp under the temporary folder ($TMPDIR, else /tmp)
// as zentrel-NAME-XXXXXX with mode 0700, and removed with everything in it when the object
// ends: at the end of the test or fixture that holds it, whether the test passed, failed an
// assertion (which returns) or threw. No test leans on a fixed name under /tmp, and none
// leaves its files behind: a test that runs past its bound has the folders of the process
// removed before it ends (RemoveEveryScratchFolder).
//
// Threading contract: any thread; an object is used by one thread at a time.
class ScratchFolder {
public:
    explicit ScratchFolder(std::string_view name);
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::string& Path() const { return path_; }
    // The path of name in the folder.
    std::string Path(std::string_view name) const;
    // Writes content to the file name in the folder and returns its path.
    std::string Write(std::string_view name, std::string_view content) const;
    // The text of the file name in the folder after a line with its name, as a failed test shows
    // what a server or program that it ran there wrote.
    std::string Log(std::string_view name) const;
    // Log of every .log file in the folder.
    std::string Logs() const;

private:
    std::string path_;
};

// Removes every folder of this process's ScratchFolders, as a test that will not end them is
// ended; the objects stay, with their folders gone.
void RemoveEveryScratchFolder();
