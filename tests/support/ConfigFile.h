// Test helper: a temporary settings file that BRINDLE_CONFIG points at while it lives.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>

class ScopedConfigEnv {
public:
    // Points BRINDLE_CONFIG at Path; restores the previous value on destruction.
    explicit ScopedConfigEnv(const std::string& Path) {
        if (const char* old = std::getenv("BRINDLE_CONFIG")) old_ = old;
        setenv("BRINDLE_CONFIG", Path.c_str(), 1);
    }
    ~ScopedConfigEnv() {
        if (old_) {
            setenv("BRINDLE_CONFIG", old_->c_str(), 1);
        } else {
            unsetenv("BRINDLE_CONFIG");
        }
    }
    ScopedConfigEnv(const ScopedConfigEnv&) = delete;
    ScopedConfigEnv& operator=(const ScopedConfigEnv&) = delete;

private:
    std::optional<std::string> old_;
};

class TempConfigFile {
public:
    // Creates a private temporary file holding Contents.
    explicit TempConfigFile(const std::string& Contents) {
        std::string templ =
            (std::filesystem::temp_directory_path() / "brindle-conf-XXXXXX").string();
        const int fd = mkstemp(templ.data());
        if (fd < 0) throw std::runtime_error("mkstemp failed");
        close(fd);
        path_ = templ;
        std::ofstream(path_, std::ios::binary) << Contents;
    }
    ~TempConfigFile() { std::remove(path_.c_str()); }
    TempConfigFile(const TempConfigFile&) = delete;
    TempConfigFile& operator=(const TempConfigFile&) = delete;

    const std::string& path() const { return path_; }

private:
    std::string path_;
};
