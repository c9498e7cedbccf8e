// The programs as installed: `cmake --install` into a prefix of the test's own. Every installed
// file finds its libraries only relative to itself and never in the build or source tree, so an
// installed program still starts once the prefix has been moved, without being told where its
// cipher module is.
#include <elf.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "AppTestSupport.h"
#include "ProgramRun.h"

namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::IsSupersetOf;

std::string Quoted(const std::string& s) { return "'" + s + "'"; }

// A prefix made for one test and removed with it; installed into once.
class InstalledPrefix {
public:
    InstalledPrefix() : prefix_(root_.Path() / "prefix") {
        // The build tree's own install rules, as an administrator runs them.
        const std::string command = Quoted(BRINDLE_CMAKE) + " --install " +
                                    Quoted(BRINDLE_BINARY_DIR) + " --prefix " +
                                    Quoted(prefix_.string()) + " >" + Quoted(Log()) + " 2>&1";
        const int status = std::system(command.c_str());
        installed_ = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    bool Installed() const { return installed_; }
    const fs::path& Path() const { return prefix_; }
    fs::path operator/(const std::string& relative) const { return prefix_ / relative; }
    std::string Log() const { return (root_.Path() / "install.log").string(); }

    // Renames the prefix, as when an administrator moves the installation elsewhere.
    void MoveTo(const std::string& name) {
        const fs::path to = root_.Path() / name;
        fs::rename(prefix_, to);
        prefix_ = to;
    }

private:
    const TempFolder root_{"brindle-prefix-"};
    fs::path prefix_;
    bool installed_ = false;
};

// --- The run paths of an ELF file ---------------------------------------------------------------

struct RunPathEntry {
    const char* tag;  // "DT_RUNPATH" or "DT_RPATH"
    std::string path;
};

template <class T>
T ReadAt(const std::string& image, std::uint64_t offset) {
    if (offset > image.size() || image.size() - offset < sizeof(T))
        throw std::runtime_error("the file ends inside an ELF structure");
    T value;
    std::memcpy(&value, image.data() + offset, sizeof value);
    return value;
}

// Every DT_RUNPATH and DT_RPATH entry of a 64-bit little-endian ELF file, split at its colons
// (an empty entry stays: the loader takes it for the current folder). Read from the dynamic
// section and the string table it links to. Throws std::runtime_error for a file of another
// kind or a damaged one.
std::vector<RunPathEntry> RunPathsOf(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    const std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (image.size() < EI_NIDENT || std::memcmp(image.data(), ELFMAG, SELFMAG) != 0)
        throw std::runtime_error(file.string() + " is no ELF file");
    if (image[EI_CLASS] != ELFCLASS64 || image[EI_DATA] != ELFDATA2LSB)
        throw std::runtime_error(file.string() + " is no 64-bit little-endian ELF file");
    const auto header = ReadAt<Elf64_Ehdr>(image, 0);
    if (header.e_shnum == 0 || header.e_shentsize != sizeof(Elf64_Shdr))
        throw std::runtime_error(file.string() + " has no section headers to read");
    const auto section = [&](std::size_t i) {
        return ReadAt<Elf64_Shdr>(image, header.e_shoff + i * sizeof(Elf64_Shdr));
    };

    std::vector<RunPathEntry> entries;
    for (std::size_t s = 0; s < header.e_shnum; ++s) {
        const Elf64_Shdr dynamic = section(s);
        if (dynamic.sh_type != SHT_DYNAMIC) continue;
        if (dynamic.sh_link >= header.e_shnum)
            throw std::runtime_error(file.string() + ": the dynamic section has no string table");
        const Elf64_Shdr strings = section(dynamic.sh_link);
        for (std::uint64_t at = 0; at + sizeof(Elf64_Dyn) <= dynamic.sh_size;
             at += sizeof(Elf64_Dyn)) {
            const auto entry = ReadAt<Elf64_Dyn>(image, dynamic.sh_offset + at);
            if (entry.d_tag == DT_NULL) break;
            if (entry.d_tag != DT_RUNPATH && entry.d_tag != DT_RPATH) continue;
            if (entry.d_un.d_val >= strings.sh_size ||
                strings.sh_offset + strings.sh_size > image.size())
                throw std::runtime_error(file.string() + ": a run path outside its string table");
            const char* text = image.data() + strings.sh_offset + entry.d_un.d_val;
            const std::string value(text, strnlen(text, strings.sh_size - entry.d_un.d_val));
            const char* tag = entry.d_tag == DT_RUNPATH ? "DT_RUNPATH" : "DT_RPATH";
            for (std::size_t from = 0;;) {
                const std::size_t colon = value.find(':', from);
                entries.push_back({tag, value.substr(from, colon - from)});
                if (colon == std::string::npos) break;
                from = colon + 1;
            }
        }
    }
    return entries;
}

// What is wrong with one run path entry of `file` in `prefix`; empty when nothing is: it must be
// relative to the file ($ORIGIN), lead to a folder inside the prefix, and name neither the build
// nor the source tree.
std::string FaultOf(const RunPathEntry& entry, const fs::path& file, const fs::path& prefix) {
    const std::string& p = entry.path;
    const std::string where = std::string(entry.tag) + " entry '" + p + "' of " + file.string();
    // The shipped settings file lies in the source tree's builds/.
    const fs::path source = fs::path(BRINDLE_SHIPPED_CONFIG).parent_path().parent_path();
    for (const fs::path& tree : {fs::path(BRINDLE_BINARY_DIR), source})
        if (p.find(tree.lexically_normal().string()) != std::string::npos)
            return where + " names " + tree.string();
    std::size_t rest = 0;
    if (p.rfind("$ORIGIN", 0) == 0) rest = 7;
    if (p.rfind("${ORIGIN}", 0) == 0) rest = 9;
    if (rest == 0 || (rest < p.size() && p[rest] != '/'))
        return where + " is not relative to the file ($ORIGIN)";
    const fs::path resolved = (file.parent_path() / ("." + p.substr(rest))).lexically_normal();
    const fs::path inside = resolved.lexically_relative(prefix.lexically_normal());
    if (inside.empty() || *inside.begin() == "..")
        return where + " leads out of the prefix, to " + resolved.string();
    return {};
}

// Every ELF file the install put anywhere in the prefix.
std::vector<fs::path> InstalledElfFiles(const fs::path& prefix) {
    std::vector<fs::path> files;
    for (const auto& e : fs::recursive_directory_iterator(prefix)) {
        if (!e.is_regular_file()) continue;
        char magic[SELFMAG] = {};
        std::ifstream(e.path(), std::ios::binary).read(magic, SELFMAG);
        if (std::memcmp(magic, ELFMAG, SELFMAG) == 0) files.push_back(e.path());
    }
    return files;
}

// --- The tests ---------------------------------------------------------------------------------

TEST(Install, PutsEveryProgramAndTheModuleInPlaceAndAProgramStartsAfterTheMove) {
    InstalledPrefix prefix;
    ASSERT_TRUE(prefix.Installed()) << "see " << prefix.Log();

    for (const DeliverableBuild& d : kDeliverableBuilds) {
        const fs::path program = prefix / (std::string("bin/") + d.program);
        EXPECT_TRUE(fs::is_regular_file(program)) << program;
        EXPECT_NE(fs::status(program).permissions() & fs::perms::others_exec, fs::perms::none)
            << program << " is not executable for every user";
    }
    EXPECT_TRUE(fs::is_regular_file(prefix / "lib/brindle/libtessara.so"));

    // No library path of any kind, and not where it was installed: the program finds its module
    // from where it is now.
    prefix.MoveTo("moved");
    const PrivateDisplay display;
    const ProgramStart start = StartProgram(
        display, {.program = (prefix / "bin/brindle-14-15").string(),
                  .env = {{"LD_LIBRARY_PATH", ""}, {"BRINDLE_CONFIG", BRINDLE_SHIPPED_CONFIG}}});
    EXPECT_THAT(start.captions, ElementsAre(PackageConfig_brindle_14_15().Title)) << start;
    EXPECT_EQ(start.errors, "") << start;
}

// The start above cannot tell a run path into the build tree from a sound one while that tree
// is there; the installed files' own run paths can.
TEST(Install, EveryInstalledFileLooksForLibrariesOnlyBesideItselfInThePrefix) {
    const InstalledPrefix prefix;
    ASSERT_TRUE(prefix.Installed()) << "see " << prefix.Log();

    const std::vector<fs::path> files = InstalledElfFiles(prefix.Path());
    std::vector<fs::path> expected{prefix / "lib/brindle/libtessara.so"};
    for (const DeliverableBuild& d : kDeliverableBuilds)
        expected.push_back(prefix / (std::string("bin/") + d.program));
    EXPECT_THAT(files, IsSupersetOf(expected));
    std::vector<std::string> faults;
    for (const fs::path& file : files) {
        const std::vector<RunPathEntry> entries = RunPathsOf(file);
        // A program without a run path would find its module only by a library path.
        if (file.parent_path().filename() == "bin" && entries.empty())
            faults.push_back(file.string() + " has no run path");
        for (const RunPathEntry& entry : entries)
            if (std::string fault = FaultOf(entry, file, prefix.Path()); !fault.empty())
                faults.push_back(std::move(fault));
    }
    EXPECT_THAT(faults, IsEmpty());
}

}  // namespace
