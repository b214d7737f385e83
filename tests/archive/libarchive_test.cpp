// libarchive as this tree builds it (static, for the tar format only, no
// filter of its own), against GNU tar: it reads the archives that
// libarchive_test.sh made of a small tree with GNU tar in the pax, ustar and
// GNU formats, entry by entry as the script's table describes the tree, and
// it writes that tree as a pax archive that the script then lists and
// extracts with GNU tar. Bytes go both ways through the callbacks of
// archive_read_open and archive_write_open, as the engine's gzip layer will
// give and take them; a .tar.gz given to this reader must be refused, since
// gzip is never libarchive's here.
//
// Names are read as UTF-16 (the _w forms): on Windows, libarchive 3.6's
// _utf8 forms convert through the C runtime's multibyte form, and give no
// name at all for one it cannot hold (a CJK name or an emoji in the "C"
// locale or under code page 1252). The table's UTF-8 is widened for the
// comparisons. How names are written is at the writer's tests.
//
// usage: libarchive_test FOLDER [gtest options]; FOLDER holds tree.tsv, the
// archives, and receives ours.tar.
#include <gtest/gtest.h>

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "files.h"

namespace {

std::string folder;  // ends with a backslash

// One line of tree.tsv: type (f file, d folder, h hard link, l symbolic
// link), size, mtime, the name as the archive stores it, the link's target.
struct Entry {
    char type = 0;
    int64_t size = 0;
    int64_t mtime = 0;
    std::string name, target;
};

std::vector<Entry> tree() {
    std::vector<Entry> entries;
    std::istringstream lines(readfile(folder + "tree.tsv"));
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty()) continue;
        std::vector<std::string> f;
        std::istringstream fields(line);
        std::string field;
        while (std::getline(fields, field, '\t')) f.push_back(field);
        f.resize(5);
        Entry e;
        e.type = f[0][0];
        e.size = std::stoll(f[1]);
        e.mtime = std::stoll(f[2]);
        e.name = f[3];
        e.target = f[4];
        entries.push_back(e);
    }
    return entries;
}

// A file's bytes, made by the script's rule: its name and a newline, again
// and again (yes NAME | head -c SIZE).
std::string contents(const Entry& e) {
    std::string out;
    const std::string line = e.name + "\n";
    while (out.size() < static_cast<size_t>(e.size)) out += line;
    out.resize(static_cast<size_t>(e.size));
    return out;
}

// Bytes given to libarchive in blocks of a size of our own, as the engine
// gives what it decodes.
struct Source {
    const std::string* bytes;
    size_t at = 0;
    static constexpr size_t BLOCK = 3000;
};

la_ssize_t readblock(struct archive*, void* client, const void** buffer) {
    auto* s = static_cast<Source*>(client);
    const size_t n = std::min(Source::BLOCK, s->bytes->size() - s->at);
    *buffer = s->bytes->data() + s->at;
    s->at += n;
    return static_cast<la_ssize_t>(n);
}

la_ssize_t writeblock(struct archive*, void* client, const void* buffer, size_t n) {
    static_cast<std::string*>(client)->append(static_cast<const char*>(buffer), n);
    return static_cast<la_ssize_t>(n);
}

std::string utf8(const wchar_t* w) {
    if (!w) return "(none)";
    const int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<size_t>(n > 0 ? n : 1), '\0');
    if (n > 0) WideCharToMultiByte(CP_UTF8, 0, w, -1, &s[0], n, nullptr, nullptr);
    s.resize(s.size() - 1);
    return s;
}

// A reader of the tar format alone: no filter is registered, so none runs.
// Names in ustar and GNU headers are bytes with no charset said; GNU tar
// writes them as the system holds them, UTF-8 here, and libarchive on
// Windows would read them in the C runtime's locale unless told.
struct archive* tarreader() {
    struct archive* a = archive_read_new();
    EXPECT_EQ(archive_read_support_format_tar(a), ARCHIVE_OK);
    EXPECT_EQ(archive_read_set_format_option(a, "tar", "hdrcharset", "UTF-8"), ARCHIVE_OK) << archive_error_string(a);
    return a;
}

// Reads the archive's entries and holds them to the table: every entry
// once, with its type, size, mtime, target and bytes; and the format
// libarchive saw among those of its entries. (A pax archive's entry that
// needs no extended header is a plain ustar one.)
void expecttree(const std::string& bytes, int format) {
    std::map<std::wstring, Entry> expected;
    for (const Entry& e : tree()) expected[widen(e.name, CP_UTF8)] = e;
    ASSERT_GE(expected.size(), 8u);

    struct archive* a = tarreader();
    Source source{&bytes};
    ASSERT_EQ(archive_read_open(a, &source, nullptr, readblock, nullptr), ARCHIVE_OK) << archive_error_string(a);
    struct archive_entry* entry;
    int r;
    std::set<int> formats;
    while ((r = archive_read_next_header(a, &entry)) == ARCHIVE_OK) {
        formats.insert(archive_format(a));
        const wchar_t* name = archive_entry_pathname_w(entry);
        ASSERT_NE(name, nullptr);
        SCOPED_TRACE(utf8(name));
        auto it = expected.find(name);
        ASSERT_NE(it, expected.end()) << "an entry the tree does not hold";
        const Entry want = it->second;
        expected.erase(it);
        const wchar_t* hardlink = archive_entry_hardlink_w(entry);
        switch (want.type) {
        case 'f':
            EXPECT_EQ(archive_entry_filetype(entry), AE_IFREG);
            EXPECT_EQ(hardlink, nullptr);
            break;
        case 'd': EXPECT_EQ(archive_entry_filetype(entry), AE_IFDIR); break;
        case 'h':  // of no type: what it is, its target is
            ASSERT_NE(hardlink, nullptr);
            EXPECT_EQ(utf8(hardlink), want.target);
            break;
        case 'l':
            EXPECT_EQ(archive_entry_filetype(entry), AE_IFLNK);
            EXPECT_EQ(utf8(archive_entry_symlink_w(entry)), want.target);
            break;
        default: FAIL() << "type " << want.type;
        }
        EXPECT_EQ(archive_entry_size(entry), want.size);
        EXPECT_TRUE(archive_entry_mtime_is_set(entry));
        EXPECT_EQ(static_cast<int64_t>(archive_entry_mtime(entry)), want.mtime);
        std::string data;
        char block[4096];
        la_ssize_t n;
        while ((n = archive_read_data(a, block, sizeof block)) > 0) data.append(block, static_cast<size_t>(n));
        EXPECT_EQ(n, 0) << archive_error_string(a);
        EXPECT_EQ(data, want.type == 'f' ? contents(want) : std::string());
    }
    EXPECT_EQ(r, ARCHIVE_EOF) << archive_error_string(a);
    for (const auto& missing : expected) ADD_FAILURE() << "missing: " << missing.second.name;
    EXPECT_EQ(archive_filter_count(a), 1);
    EXPECT_EQ(archive_filter_code(a, 0), ARCHIVE_FILTER_NONE);
    EXPECT_EQ(formats.count(format), 1u);
    for (int f : formats) EXPECT_EQ(f & ARCHIVE_FORMAT_BASE_MASK, ARCHIVE_FORMAT_TAR) << f;
    EXPECT_EQ(archive_read_free(a), ARCHIVE_OK);
}

struct Made {
    const char* file;
    int format;
};

void PrintTo(const Made& m, std::ostream* os) { *os << m.file; }

class ReadsGnuTar : public ::testing::TestWithParam<Made> {};

TEST_P(ReadsGnuTar, EveryEntryAsTheTreeHoldsIt) {
    expecttree(readfile(folder + GetParam().file), GetParam().format);
}

INSTANTIATE_TEST_SUITE_P(Formats, ReadsGnuTar,
                         ::testing::Values(Made{"pax.tar", ARCHIVE_FORMAT_TAR_PAX_INTERCHANGE},
                                           Made{"ustar.tar", ARCHIVE_FORMAT_TAR_USTAR},
                                           Made{"gnu.tar", ARCHIVE_FORMAT_TAR_GNUTAR}));

TEST(Reader, RefusesGzipForWantOfAFilter) {
    const std::string bytes = readfile(folder + "pax.tar.gz");
    ASSERT_GT(bytes.size(), 2u);
    ASSERT_EQ(static_cast<unsigned char>(bytes[0]), 0x1F);
    struct archive* a = tarreader();
    Source source{&bytes};
    struct archive_entry* entry;
    int r = archive_read_open(a, &source, nullptr, readblock, nullptr);
    if (r == ARCHIVE_OK) r = archive_read_next_header(a, &entry);
    EXPECT_EQ(r, ARCHIVE_FATAL);
    EXPECT_NE(archive_errno(a), 0);
    archive_read_free(a);
}

// A pax writer into memory, through the callbacks.
struct archive* paxwriter(std::string& bytes, bool binary) {
    struct archive* a = archive_write_new();
    EXPECT_EQ(archive_write_set_format_pax(a), ARCHIVE_OK);
    if (binary) {
        EXPECT_EQ(archive_write_set_format_option(a, "pax", "hdrcharset", "BINARY"), ARCHIVE_OK);
    }
    EXPECT_EQ(archive_write_add_filter_none(a), ARCHIVE_OK);
    EXPECT_EQ(archive_write_open(a, &bytes, nullptr, writeblock, nullptr), ARCHIVE_OK) << archive_error_string(a);
    return a;
}

// The tree as a pax archive, written into memory from the table alone, with
// the modes and owner the script gave GNU tar; read back here, and saved
// for the script's GNU tar.
//   This version's pax writer on Windows first asks for the entry's name in
// the C runtime's multibyte form and refuses the entry without one (the
// next test); so names go in as their UTF-8 bytes, in that form, and the
// archive says hdrcharset=BINARY: the writer copies them as they are. In
// the "C" locale, the runtime's default, the multibyte form is one byte a
// character, so any bytes pass through it unchanged.
TEST(Writer, MakesPaxThatReadsBack) {
    std::string bytes;
    struct archive* a = paxwriter(bytes, true);
    for (const Entry& e : tree()) {
        SCOPED_TRACE(e.name);
        struct archive_entry* entry = archive_entry_new();
        archive_entry_copy_pathname(entry, e.name.c_str());
        archive_entry_set_mtime(entry, static_cast<time_t>(e.mtime), 0);
        archive_entry_set_uid(entry, 0);
        archive_entry_set_gid(entry, 0);
        switch (e.type) {
        case 'f':
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_perm(entry, 0644);
            archive_entry_set_size(entry, e.size);
            break;
        case 'd':
            archive_entry_set_filetype(entry, AE_IFDIR);
            archive_entry_set_perm(entry, 0755);
            break;
        case 'h':
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_perm(entry, 0644);
            archive_entry_copy_hardlink(entry, e.target.c_str());
            break;
        case 'l':
            archive_entry_set_filetype(entry, AE_IFLNK);
            archive_entry_set_perm(entry, 0777);
            archive_entry_copy_symlink(entry, e.target.c_str());
            break;
        }
        EXPECT_EQ(archive_write_header(a, entry), ARCHIVE_OK) << archive_error_string(a);
        if (e.type == 'f') {
            const std::string data = contents(e);
            EXPECT_EQ(archive_write_data(a, data.data(), data.size()), static_cast<la_ssize_t>(data.size()));
        }
        archive_entry_free(entry);
    }
    EXPECT_EQ(archive_write_close(a), ARCHIVE_OK) << archive_error_string(a);
    EXPECT_EQ(archive_write_free(a), ARCHIVE_OK);
    ASSERT_EQ(bytes.size() % 512, 0u);
    expecttree(bytes, ARCHIVE_FORMAT_TAR_PAX_INTERCHANGE);
    writefile(folder + "ours.tar", bytes);
}

// Why the test above writes bytes: given a UTF-16 name, this version writes
// a plain UTF-8 path record when the name has a multibyte form in the
// runtime's locale (in "C", U+0000 to U+00FF) and refuses the entry when it
// has none. (libarchive 3.7.5 asks for the UTF-16 name instead; a libarchive
// that does fails this test, and then the writer can give UTF-16 names.)
TEST(Writer, ThisVersionTakesWideNamesOnlyInTheLocale) {
    std::string bytes;
    struct archive* a = paxwriter(bytes, false);
    struct archive_entry* entry = archive_entry_new();
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, 0644);
    archive_entry_set_size(entry, 0);
    archive_entry_copy_pathname_w(entry, L"Gr\x00FC\x00DF" L"e.txt");
    EXPECT_EQ(archive_write_header(a, entry), ARCHIVE_OK) << archive_error_string(a);
    archive_entry_copy_pathname_w(entry, L"\x65E5\x672C\x8A9E.txt");
    EXPECT_EQ(archive_write_header(a, entry), ARCHIVE_FAILED);
    archive_entry_free(entry);
    EXPECT_EQ(archive_write_close(a), ARCHIVE_OK) << archive_error_string(a);
    archive_write_free(a);
    EXPECT_NE(bytes.find("path=Gr\xC3\xBC\xC3\x9F" "e.txt\n"), std::string::npos);
    EXPECT_EQ(bytes.find("hdrcharset"), std::string::npos);
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (argc != 2) {
        fprintf(stderr, "usage: libarchive_test FOLDER [gtest options]\n");
        return 2;
    }
    folder = argv[1];
    if (folder.back() != '\\') folder += '\\';
    return RUN_ALL_TESTS();
}
