// The folders of src/ include one another downward only: no cycle between
// folders, and nothing includes up into app/.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>

namespace fs = std::filesystem;

namespace {

using Graph = std::map<std::string, std::set<std::string>>;

// Which folders each folder of src includes from (from its headers alone
// with headersOnly).
Graph folderIncludes(const fs::path& src, bool headersOnly = false) {
    Graph g;
    const std::regex include("#include \"([a-z_]+)/[^\"]+\"");
    for (const auto& f : fs::recursive_directory_iterator(src)) {
        if (!f.is_regular_file()) continue;
        if (headersOnly && f.path().extension() == ".cpp") continue;
        const std::string from = fs::relative(f.path(), src).begin()->string();
        std::ifstream in(f.path());
        std::string line;
        std::smatch m;
        while (std::getline(in, line))
            if (std::regex_search(line, m, include) && m[1] != from) g[from].insert(m[1]);
    }
    return g;
}

bool reaches(const Graph& g, const std::string& from, const std::string& to, std::set<std::string>& seen) {
    const auto it = g.find(from);
    if (it == g.end()) return false;
    for (const std::string& next : it->second) {
        if (next == to) return true;
        if (seen.insert(next).second && reaches(g, next, to, seen)) return true;
    }
    return false;
}

}  // namespace

TEST(House, FoldersIncludeDownwardOnly) {
    const fs::path src = fs::path(VORN_SOURCE_DIR) / "src";
    if (!fs::is_directory(src)) GTEST_SKIP() << "sources not found at " << src;
    const Graph g = folderIncludes(src);
    ASSERT_TRUE(g.count("scan")) << "no includes found";
    for (const auto& [from, tos] : g) {
        EXPECT_FALSE(tos.count("app")) << from << " includes up into app/";
        for (const std::string& to : tos) {
            std::set<std::string> seen;
            EXPECT_FALSE(reaches(g, to, from, seen)) << "a cycle through " << from << " -> " << to;
        }
    }
    // Readers know nothing of the run: they may use the ground floor's
    // plain helpers, never the run record or its messages.
    const std::regex runRecord("#include \"(run/run\\.h|run/messages\\.h|scan/|rename/|catalogue/)");
    for (const char* reader : {"readers", "archive"}) {
        if (!fs::is_directory(src / reader)) continue;
        for (const auto& f : fs::directory_iterator(src / reader)) {
            std::ifstream in(f.path());
            std::string line;
            while (std::getline(in, line))
                EXPECT_FALSE(std::regex_search(line, runRecord)) << f.path().filename() << ": " << line;
        }
    }
}

// The build draws the house: CMakeLists.txt makes each folder of src/ a
// room (vorn_room(NAME PUBLIC ... PRIVATE ...)) linking exactly the folders
// it includes from, and PUBLIC those its headers include from.
TEST(House, EachRoomLinksTheFoldersItIncludes) {
    const fs::path root = VORN_SOURCE_DIR;
    std::ifstream cmake(root / "CMakeLists.txt");
    if (!cmake) GTEST_SKIP() << "CMakeLists.txt not found at " << root;
    Graph linked, linkedPublic;
    const std::regex room(R"(^vorn_room\(([a-z_]+)(.*)\)\s*$)");
    const std::regex word("[A-Za-z_]+");
    std::string line;
    std::smatch m;
    while (std::getline(cmake, line)) {
        if (!std::regex_match(line, m, room)) continue;
        std::set<std::string>& links = linked[m[1]];
        bool isPublic = false;
        const std::string rest = m[2];
        for (std::sregex_iterator w(rest.begin(), rest.end(), word), end; w != end; ++w) {
            const std::string name = w->str();
            if (name == "PUBLIC" || name == "PRIVATE") {
                isPublic = name == "PUBLIC";
                continue;
            }
            links.insert(name);
            if (isPublic) linkedPublic[m[1]].insert(name);
        }
    }
    const fs::path src = root / "src";
    for (const auto& f : fs::directory_iterator(src)) {
        const std::string name = f.path().filename().string();
        if (!f.is_directory()) continue;
        EXPECT_TRUE(linked.count(name)) << "src/" << name << " is no room of CMakeLists.txt";
    }
    // A path that climbs out of the folders would bypass the rooms' views.
    const std::regex climbing("#include \"(\\.\\.|/)");
    for (const auto& f : fs::recursive_directory_iterator(src)) {
        std::ifstream in(f.path());
        while (f.is_regular_file() && std::getline(in, line))
            EXPECT_FALSE(std::regex_search(line, climbing)) << f.path() << ": " << line;
    }
    Graph included = folderIncludes(src);
    Graph includedByHeaders = folderIncludes(src, true);
    for (const auto& [name, links] : linked) {
        EXPECT_EQ(included[name], links) << "vorn_room(" << name << ") links other folders than it includes";
        for (const std::string& to : includedByHeaders[name])
            EXPECT_TRUE(linkedPublic[name].count(to)) << "a header of " << name << " includes " << to
                                                      << "/, which it does not link PUBLIC";
    }
}

// The platform's own code is private to src/platform: everything else
// reaches the system only through the Disk and the Host.
TEST(House, NothingAbovePlatformIncludesItsPrivateHeaders) {
    const fs::path root = VORN_SOURCE_DIR;
    const fs::path platform = root / "src" / "platform";
    if (!fs::is_directory(platform)) GTEST_SKIP() << "sources not found at " << platform;
    ASSERT_TRUE(fs::is_regular_file(platform / "real_layer.h")) << "the real layer's header moved";
    const std::regex privateHeader("#include \"platform/(posix/|win32/|real_layer\\.h|name_order\\.h)");
    int seen = 0;
    for (const char* top : {"src", "tests", "bench", "fuzz"}) {
        if (!fs::is_directory(root / top)) continue;
        for (const auto& f : fs::recursive_directory_iterator(root / top)) {
            if (!f.is_regular_file() || f.path().string().rfind(platform.string(), 0) == 0) continue;
            std::ifstream in(f.path());
            std::string line;
            while (std::getline(in, line)) {
                seen += line.rfind("#include \"platform/", 0) == 0;
                EXPECT_FALSE(std::regex_search(line, privateHeader)) << f.path() << ": " << line;
            }
        }
    }
    EXPECT_GT(seen, 0) << "no include of the platform found";
}
