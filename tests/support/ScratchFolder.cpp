/*
 * Makes temporary folders that go with their objects, and keeps the paths of the live ones in a
 * process-wide set behind a mutex. The constructor adds a path once the folder exists, and the
 * destructor takes it out before deleting. RemoveEveryScratchFolder can so reach the folders of
 * objects whose destructors will not run.
 */
#include "support/ScratchFolder.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>

namespace {

// The folders of the process's ScratchFolders, for RemoveEveryScratchFolder.
std::mutex foldersLock;
std::set<std::string> folders;

// A failure is only printed: the destructor calls this, and an exception leaving it would end the
// program.
void Remove(const std::string& path) {
    std::error_code error;
    std::filesystem::remove_all(path, error);
    if (error) {
        std::cerr << "cannot remove " << path << ": " << error.message() << "\n";
    }
}

}  // namespace

ScratchFolder::ScratchFolder(std::string_view name) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / ("zentrel-" + std::string(name) + "-XXXXXX"))
            .string();
    // mkdtemp overwrites the X's in place, so pattern holds the real path only once this has
    // succeeded.
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot make " + pattern + ": " + std::strerror(errno));
    }
    path_ = pattern;
    const std::lock_guard guard(foldersLock);
    folders.insert(path_);
}

ScratchFolder::~ScratchFolder() {
    {
        const std::lock_guard guard(foldersLock);
        folders.erase(path_);
    }
    Remove(path_);
}

void RemoveEveryScratchFolder() {
    const std::lock_guard guard(foldersLock);
    for (const std::string& path : folders) {
        Remove(path);
    }
}

std::string ScratchFolder::Path(std::string_view name) const {
    return path_ + "/" + std::string(name);
}

std::string ScratchFolder::Write(std::string_view name, std::string_view content) const {
    const std::string path = Path(name);
    std::ofstream out(path, std::ios::binary);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    // A failed open or write leaves the stream bad, so this one check covers them too.
    if (!out.flush()) {
        throw std::runtime_error("cannot write " + path);
    }
    return path;
}

std::string ScratchFolder::Log(std::string_view name) const {
    std::stringstream text;
    // Inserting an empty buffer sets failbit, so a missing or empty file gives just the line with
    // its name.
    text << "--- " << name << "\n" << std::ifstream(Path(name)).rdbuf() << "\n";
    return text.str();
}

std::string ScratchFolder::Logs() const {
    std::string text;
    for (const auto& entry : std::filesystem::directory_iterator(path_)) {
        if (entry.path().extension() == ".log") {
            text += Log(entry.path().filename().string());
        }
    }
    return text;
}
