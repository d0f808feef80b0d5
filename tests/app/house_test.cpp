// The folders of src/ include one another downward only: no cycle between
// folders, and nothing includes up into app/.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <algorithm>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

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

namespace {

// The rooms of CMakeLists.txt, bottom up: vorn_room(NAME PUBLIC ... PRIVATE ...).
struct Room {
    std::string name;
    std::set<std::string> links, linksPublic;
};

std::vector<Room> cmakeRooms(std::istream& cmake) {
    std::vector<Room> rooms;
    const std::regex room(R"(^vorn_room\(([a-z_]+)(.*)\)\s*$)");
    const std::regex word("[A-Za-z_]+");
    std::string line;
    std::smatch m;
    while (std::getline(cmake, line)) {
        if (!std::regex_match(line, m, room)) continue;
        rooms.push_back({m[1], {}, {}});
        bool isPublic = false;
        const std::string rest = m[2];
        for (std::sregex_iterator w(rest.begin(), rest.end(), word), end; w != end; ++w) {
            const std::string name = w->str();
            if (name == "PUBLIC" || name == "PRIVATE") {
                isPublic = name == "PUBLIC";
                continue;
            }
            rooms.back().links.insert(name);
            if (isPublic) rooms.back().linksPublic.insert(name);
        }
    }
    return rooms;
}

// The house as doc/DEVELOPING.md draws it, top down: "    room   what it
// holds" lines, each followed by a "links ..." line unless it links nothing.
std::vector<Room> documentedRooms(std::istream& doc) {
    std::vector<Room> rooms;
    const std::regex room(R"(^    ([a-z_]+)  +\S.*)"), links(R"(^ +links (.*))"), word("[a-z_]+");
    std::string line;
    std::smatch m;
    bool inHouse = false;
    while (std::getline(doc, line)) {
        if (line.rfind("## ", 0) == 0) inHouse = line == "## The house";
        if (!inHouse) continue;
        if (std::regex_match(line, m, links) && !rooms.empty()) {
            const std::string rest = m[1];
            for (std::sregex_iterator w(rest.begin(), rest.end(), word), end; w != end; ++w)
                if (w->str() != "and" && w->str() != "public") rooms.back().links.insert(w->str());
        } else if (std::regex_match(line, m, room)) {
            rooms.push_back({m[1], {}, {}});
        }
    }
    return rooms;
}

}  // namespace

// The build draws the house: CMakeLists.txt makes each folder of src/ a
// room linking exactly the folders it includes from, and PUBLIC those its
// headers include from; no include climbs out of the folders, which would
// bypass the rooms' views.
TEST(House, EachRoomLinksTheFoldersItIncludes) {
    const fs::path root = VORN_SOURCE_DIR;
    std::ifstream cmake(root / "CMakeLists.txt");
    if (!cmake) GTEST_SKIP() << "CMakeLists.txt not found at " << root;
    const std::vector<Room> rooms = cmakeRooms(cmake);
    const fs::path src = root / "src";
    std::set<std::string> folders, named;
    for (const Room& r : rooms) named.insert(r.name);
    for (const auto& f : fs::directory_iterator(src))
        if (f.is_directory()) folders.insert(f.path().filename().string());
    EXPECT_EQ(folders, named) << "the rooms of CMakeLists.txt are not the folders of src/";
    const std::regex climbing("#include \"(\\.\\.|/)");
    std::string line;
    for (const auto& f : fs::recursive_directory_iterator(src)) {
        std::ifstream in(f.path());
        while (f.is_regular_file() && std::getline(in, line))
            EXPECT_FALSE(std::regex_search(line, climbing)) << f.path() << ": " << line;
    }
    Graph included = folderIncludes(src);
    Graph includedByHeaders = folderIncludes(src, true);
    for (const Room& r : rooms) {
        EXPECT_EQ(included[r.name], r.links) << "vorn_room(" << r.name << ") links other folders than it includes";
        for (const std::string& to : includedByHeaders[r.name])
            EXPECT_TRUE(r.linksPublic.count(to)) << "a header of " << r.name << " includes " << to
                                                 << "/, which it does not link PUBLIC";
    }
}

// doc/DEVELOPING.md draws the rooms of CMakeLists.txt, top down, with what
// each links.
TEST(House, TheDeveloperGuideDrawsTheRooms) {
    const fs::path root = VORN_SOURCE_DIR;
    std::ifstream cmake(root / "CMakeLists.txt"), doc(root / "doc" / "DEVELOPING.md");
    if (!cmake || !doc) GTEST_SKIP() << "CMakeLists.txt or doc/DEVELOPING.md not found at " << root;
    std::vector<Room> built = cmakeRooms(cmake);
    const std::vector<Room> drawn = documentedRooms(doc);
    std::reverse(built.begin(), built.end());
    std::vector<std::string> builtNames, drawnNames;
    for (const Room& r : built) builtNames.push_back(r.name);
    for (const Room& r : drawn) drawnNames.push_back(r.name);
    ASSERT_EQ(builtNames, drawnNames) << "doc/DEVELOPING.md's house names other rooms, or in another order";
    for (size_t i = 0; i < built.size(); ++i)
        EXPECT_EQ(built[i].links, drawn[i].links) << "doc/DEVELOPING.md: what " << built[i].name << " links";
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
