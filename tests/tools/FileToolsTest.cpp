// File operations, memories and pattern search on temporary projects: every refusal of a path
// that leaves the project (memories behind a link included), the replace modes and their messages,
// memory names, file modes kept by every edit, FIFOs and folders refused before anything is read
// or written, the search walk, globs, context, budget and a pattern that would backtrack for ever.
#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>

#include "core/system/ProjectPath.h"
#include "support/TestSupport.h"
#include "tools/FileOperations.h"
#include "tools/MemoryStore.h"
#include "tools/PatternSearch.h"
#include "tools/Regex.h"
#include "tools/ToolErrors.h"

using namespace vq;
namespace fs = std::filesystem;

namespace {

// An empty relative path searches the whole project; the fields not set here keep the request's
// defaults, context lines and budget included.
PatternSearchRequest q(std::string pattern, std::string relative = "") {
    PatternSearchRequest r;
    r.substring_pattern = std::move(pattern);
    r.relative_path = std::move(relative);
    return r;
}

// Turns a throw into its text, so a case can compare it. Tests that only need some refusal check
// that the answer is not "(no error)", which leaves the wording free.
std::string errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(no error)";
}

std::string mode(const fs::path& p) {
    struct stat st {};
    // lstat looks at the entry itself, so a link in place of a file would show its own mode and
    // not its target's.
    if (::lstat(p.c_str(), &st) != 0) return "(missing)";
    char text[8];
    // The mask keeps the set-id and sticky bits: 02775 prints as "2775" and 0640 as "0640". Four
    // digits and the NUL fit the buffer.
    std::snprintf(text, sizeof text, "%04o", unsigned(st.st_mode & 07777));
    return text;
}

// The process's umask for one test (no other thread of the test binary makes files meanwhile).
struct UmaskScope {
    mode_t old;
    // umask can only be read by setting it, and the call returns the previous mask, which the
    // destructor puts back even when an assertion leaves the test early.
    explicit UmaskScope(mode_t mask) : old(::umask(mask)) {}
    ~UmaskScope() { ::umask(old); }
};

// The names created in a folder since the watch began. inotify queues each creation as it
// happens, so a temporary file that was removed again still shows.
class CreationWatch {
public:
    explicit CreationWatch(const fs::path& folder) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        // IN_MOVED_TO also catches a file renamed into the folder from elsewhere. The watch covers
        // the folder's own entries, not those of its subfolders.
        if (fd_ < 0 || ::inotify_add_watch(fd_, folder.c_str(), IN_CREATE | IN_MOVED_TO) < 0)
            ADD_FAILURE() << "inotify " << folder;
    }
    ~CreationWatch() { ::close(fd_); }
    // Reading takes the events off the queue, so a second call returns only names that came after
    // the first, although the method is const.
    std::vector<std::string> created() const {
        std::vector<std::string> names;
        alignas(inotify_event) char buf[65536];
        // The descriptor does not block: once the queue is empty, read answers -1 and the loop
        // ends.
        for (ssize_t n; (n = ::read(fd_, buf, sizeof buf)) > 0;) {
            for (char* p = buf; p < buf + n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(p);
                if (e->len > 0) names.emplace_back(e->name);
                p += sizeof(inotify_event) + e->len;
            }
        }
        return names;
    }

private:
    int fd_;
};

struct Project : testing::Test {
    vqtest::TempDir root;  // holds the project and a folder beside it
    fs::path project = root / "app";
    // The name begins with the project's own name, so a check that compares path text without a
    // separator would take "app-evil" for part of "app". Both paths are built from root, which
    // therefore has to be declared before them.
    fs::path outside = root / "app-evil";
    void SetUp() override {
        fs::create_directories(project);
        fs::create_directories(outside);
    }
    std::string read(const std::string& rel) const { return vqtest::readFile(project / rel); }
    // Goes through the temporary folder's write, so missing parent folders are created and a test
    // can plant deep files in one call.
    void write(const std::string& rel, const std::string& text) const { root.write("app/" + rel, text); }
};

// ---- project paths ----

TEST_F(Project, ProjectPathKeepsCallersInside) {
    // Trailing slashes are dropped, so the folder compares equal to the plain path.
    const ProjectPath p(project.string() + "//");
    EXPECT_EQ(p.folder(), project.string());
    fs::create_symlink(outside, project / "out");
    // This link leads to a folder inside the project and must be accepted, while "out" leads
    // beside it and must not. Its target is made on the next line.
    fs::create_symlink(project / "src", project / "in");
    fs::create_directories(project / "src");
    struct Case {
        std::string relative;
        bool inside;
    };
    // The paths are judged by where they end up: "src/../../x" climbs one level above the project,
    // and "out/x" leaves through the link although its text looks harmless. The explicit length 3
    // keeps the NUL byte inside the string, which a plain literal would end at.
    const std::vector<Case> cases{
        {"a.txt", true},
        {"src/new/b.txt", true},
        {"/etc/passwd", true},  // joined as text
        {"../x", false},
        {"../app-evil/x", false},
        {"out/x", false},
        {"out", false},
        {"in/a.txt", true},
        {"src/../../x", false},
        {std::string("a\0b", 3), false},
        {"", true},
    };
    for (const auto& c : cases) EXPECT_EQ(p.resolve(c.relative).has_value(), c.inside) << c.relative;
    // Only the leading project folder is cut off. The second occurrence of the same text, and the
    // double slash in front of it, must survive.
    EXPECT_EQ(p.relativeOf(project.string() + "/src/" + project.string() + "/x"), "src/" + project.string() + "/x");
    // "app-evil" starts with the same text as the project folder, but it is a sibling.
    EXPECT_FALSE(p.relativeOf(outside.string() + "/x").has_value());
    // The entry of a link is the link itself, not its target.
    EXPECT_EQ(*p.resolveEntry("in"), fs::canonical(project) / "in");
}

// ---- file operations ----

TEST_F(Project, CreateMakesFoldersAndTellsCreatedFromOverwritten) {
    MCPFileOperations ops(project.string());
    auto r = ops.createTextFile({"docs/new/readme.md", "one"});
    EXPECT_TRUE(r.success);
    EXPECT_EQ(r.message, "File created: docs/new/readme.md");
    r = ops.createTextFile({"docs/new/readme.md", "two"});
    EXPECT_EQ(r.message, "File overwritten: docs/new/readme.md");
    EXPECT_EQ(read("docs/new/readme.md"), "two");
    // The name belongs to a folder made by the first call; the write has to fail and leave that
    // folder in place.
    EXPECT_NE(errorOf([&] { ops.createTextFile({"docs", "x"}); }), "(no error)");
    EXPECT_TRUE(fs::is_directory(project / "docs"));
}

TEST_F(Project, PathsLeavingTheProjectAreRefusedAndNothingIsTouchedOutside) {
    MCPFileOperations ops(project.string());
    root.write("app-evil/target.txt", "secret");
    fs::create_symlink(outside, project / "link");
    fs::create_symlink(outside / "target.txt", project / "file-link");
    // Each name leaves by another route: upward, into the sibling with the similar name, through a
    // folder link to an existing and to a new file, and through a link to a file. "link/new.txt"
    // has no target yet, so its parent has to be resolved to notice the exit.
    for (const std::string& rel :
         std::vector<std::string>{"../outside.txt", "../app-evil/target.txt", "link/target.txt", "link/new.txt",
                                  "file-link", std::string("a\0b", 3)}) {
        // (what() ends at a NUL byte)
        const std::string text = "Permission denied: " + rel.substr(0, rel.find('\0'));
        EXPECT_EQ(errorOf([&] { ops.createTextFile({rel, "x"}); }), text);
        // The target does hold "secret", so an edit that followed the link would find a match and
        // change the file, which the check after the loop would show.
        EXPECT_EQ(errorOf([&] { ops.replaceContent({rel, "secret", "gone", "literal", true}); }), text);
    }
    EXPECT_FALSE(fs::exists(root / "outside.txt"));
    EXPECT_FALSE(fs::exists(outside / "new.txt"));
    EXPECT_EQ(vqtest::readFile(outside / "target.txt"), "secret");
    // An absolute path is taken below the project folder, and the reply names the file written there.
    const auto created = ops.createTextFile({outside.string() + "/abs.txt", "x"});
    // relative_path removes the root slash: "/tmp/t/app-evil" becomes "tmp/t/app-evil", which is
    // then a chain of folders below the project.
    const std::string written = outside.relative_path().string() + "/abs.txt";
    EXPECT_EQ(created.message, "File created: " + written);
    EXPECT_EQ(created.path, written);
    // The dots cancel out although "sub" does not exist, so this names the file created just
    // before and the reply says overwritten.
    EXPECT_EQ(ops.createTextFile({"./sub/../" + outside.string() + "/abs.txt", "y"}).message,
              "File overwritten: " + written);
    EXPECT_FALSE(fs::exists(outside / "abs.txt"));
    EXPECT_TRUE(fs::exists(project.string() + outside.string() + "/abs.txt"));
}

TEST_F(Project, WritingOverAnInsideSymlinkReplacesTheLink) {
    MCPFileOperations ops(project.string());
    write("real.txt", "old");
    fs::create_symlink(project / "real.txt", project / "alias.txt");
    // The write replaces the directory entry and not what it points to: alias.txt becomes a
    // regular file and real.txt keeps its old text.
    ops.createTextFile({"alias.txt", "new"});
    EXPECT_FALSE(fs::is_symlink(project / "alias.txt"));
    EXPECT_EQ(read("real.txt"), "old");
    EXPECT_EQ(read("alias.txt"), "new");
}

TEST_F(Project, ReplaceContentModesAndMessages) {
    MCPFileOperations ops(project.string());
    // One row is one edit of a fresh f.txt. A refused edit must leave the text as it was, so its
    // `after` equals its `text`.
    struct Case {
        std::string text, needle, repl, mode;
        bool multiple;
        std::string after;   // file afterwards
        std::string answer;  // message, or the error's text
    };
    // In the regex rows ^ and $ work at each line, so "middle end" stays, and a dot also matches a
    // line break. In "$2=${1}$0" the parts are "value", "=", "key" and the whole match
    // "key=value", joined to "value=keykey=value". The mode is read without regard to case, and an
    // unknown one such as "glob" acts as literal, so "a.b" leaves "axb" alone. An empty needle
    // matches nothing.
    const std::vector<Case> cases{
        {"a foo b", "foo", "bar", "literal", false, "a bar b", "Made 1 replacement(s)"},
        {"foo foo foo", "foo", "x", "literal", false, "foo foo foo",
         "String appears 3 times. Set allow_multiple=true to replace all, or provide more context."},
        {"foo foo foo", "foo", "x", "literal", true, "x x x", "Made 3 replacement(s)"},
        {"abc", "", "x", "literal", true, "abc", "No matches found"},
        {"a1 a2", "a\\d", "x", "regex", false, "a1 a2",
         "Pattern matches 2 occurrences. Set allow_multiple=true to replace all, or make pattern more specific."},
        {"start\nend\nmiddle end\nend", "^end$", "END", "regex", true, "start\nEND\nmiddle end\nEND",
         "Made 2 replacement(s)"},
        {"a\nb", "a.b", "X", "regex", false, "X", "Made 1 replacement(s)"},
        {"key=value", "(\\w+)=(\\w+)", "$2=${1}$0", "regex", false, "value=keykey=value", "Made 1 replacement(s)"},
        {"a.b", "a.b", "X", "REGEX", false, "X", "Made 1 replacement(s)"},
        {"a.b axb", "a.b", "X", "glob", false, "X axb", "Made 1 replacement(s)"},
    };
    for (const auto& c : cases) {
        write("f.txt", c.text);
        std::string answer;
        try {
            answer = ops.replaceContent({"f.txt", c.needle, c.repl, c.mode, c.multiple}).message;
        } catch (const MCPFileError& e) {
            // Refusals and replies share one column of the table; an exception of another type is
            // not caught here and fails the test.
            answer = e.what();
        }
        EXPECT_EQ(answer, c.answer) << c.needle << " " << c.mode;
        EXPECT_EQ(read("f.txt"), c.after) << c.needle << " " << c.mode;
    }
    EXPECT_EQ(errorOf([&] {
                  ops.replaceContent({"missing.txt", "a", "b", "regex", false});
              }),
              "File not found: missing.txt");
    write("f.txt", "x");
    // The pattern does not compile. The text after the refusal comes from the regex engine, so
    // only the failure itself is checked.
    EXPECT_NE(errorOf([&] { ops.replaceContent({"f.txt", "(", "b", "regex", false}); }), "(no error)");
}

// A literal needle finds its text whichever way the file composes its characters, and never the
// base letter under a combining accent; the replacement counts follow.
TEST_F(Project, LiteralNeedlesMatchEitherFormOfAComposedCharacter) {
    MCPFileOperations ops(project.string());
    // Both strings show the same letter, but their bytes differ, so a plain byte search for one
    // would miss the other.
    const std::string composed = "\xC3\xA9";     // é as one code point
    const std::string decomposed = "e\xCC\x81";  // e + combining acute
    struct Case {
        std::string text, needle;
        bool multiple;
        std::string after;
        std::string answer;
    };
    // In the third row the first word's e carries a combining accent, so "cafe" matches only the
    // second word. For the same reason a bare "e" finds nothing in the decomposed letter. Both
    // forms count together, which makes the single edit of two accented letters ambiguous. In the
    // last row each "\r\n" is replaced as a pair, so "a\r\nb\r\n" gives "ateabtea" with 2
    // replacements.
    const std::vector<Case> cases{
        {"caf" + decomposed + " ok", "caf" + composed, false, "tea ok", "Made 1 replacement(s)"},
        {"caf" + composed + " ok", "caf" + decomposed, false, "tea ok", "Made 1 replacement(s)"},
        {"caf" + decomposed + " cafe", "cafe", false, "caf" + decomposed + " tea", "Made 1 replacement(s)"},
        {decomposed, "e", true, decomposed, "No matches found"},
        {composed + " " + decomposed, composed, false, composed + " " + decomposed,
         "String appears 2 times. Set allow_multiple=true to replace all, or provide more context."},
        {composed + " " + decomposed, decomposed, true, "tea tea", "Made 2 replacement(s)"},
        {"a\r\nb\r\n", "\r\n", true, "ateabtea", "Made 2 replacement(s)"},
    };
    for (const auto& c : cases) {
        write("f.txt", c.text);
        std::string answer;
        try {
            answer = ops.replaceContent({"f.txt", c.needle, "tea", "literal", c.multiple}).message;
        } catch (const MCPFileError& e) {
            answer = e.what();
        }
        EXPECT_EQ(answer, c.answer) << c.text << " / " << c.needle;
        EXPECT_EQ(read("f.txt"), c.after) << c.text << " / " << c.needle;
    }
}

TEST_F(Project, ReplaceWithoutMatchLeavesTheFileUntouched) {
    MCPFileOperations ops(project.string());
    write("f.txt", "abc");
    const auto before = fs::last_write_time(project / "f.txt");
    // The inode and the time catch different mistakes: writing a new file and renaming it over the
    // old one changes the inode, rewriting in place changes the time.
    const ino_t inode = [&] {
        struct stat st {};
        ::stat((project / "f.txt").c_str(), &st);
        return st.st_ino;
    }();
    const auto r = ops.replaceContent({"f.txt", "zzz", "y", "literal", false});
    // No match is an ordinary answer with success false, not an exception.
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.replacements_made, 0);
    struct stat st {};
    ::stat((project / "f.txt").c_str(), &st);
    EXPECT_EQ(st.st_ino, inode);
    EXPECT_EQ(fs::last_write_time(project / "f.txt"), before);
}

TEST_F(Project, RequestsFromJson) {
    // The mode here is a number and not a string; it must fall back to "literal" without failing
    // the request, and the missing multiple flag must come out as false.
    const auto r = ReplaceContentRequest::fromJson(
        nlohmann::json{{"relative_path", "a"}, {"needle", "n"}, {"repl", "r"}, {"mode", 3}});
    EXPECT_EQ(r.mode, "literal");
    EXPECT_FALSE(r.allow_multiple_occurrences);
    EXPECT_EQ(errorOf([] {
                  // The content is missing, and unlike the mode it has no default.
                  CreateTextFileRequest::fromJson(nlohmann::json{{"relative_path", "a"}});
              }),
              "Missing required parameters");
}

TEST_F(Project, WritesNamingAFolderAreRefusedBeforeAnythingIsWritten) {
    MCPFileOperations ops(project.string());
    // Making the store creates .velquarion/memories. It has to happen before the watches start, or
    // the project's watch would report that folder as a creation.
    MCPMemoryStore store(project.string());
    fs::create_directories(project / "docs");
    // The memory "folder" would be stored as folder.md, a name that a directory holds here.
    fs::create_directories(project / ".velquarion/memories/folder.md");
    // The project folder itself: a temporary file for it would be made beside it, outside.
    const CreationWatch parent(root.path()), inside(project), docs(project / "docs"),
        memories(project / ".velquarion/memories");
    // The empty name, ".", "./" and "docs/.." all mean the project folder itself; the others mean
    // docs.
    for (const std::string rel : {"", ".", "./", "docs", "docs/", "docs/..", "docs/."})
        EXPECT_NE(errorOf([&] { ops.createTextFile({rel, "x"}); }), "(no error)") << "'" << rel << "'";
    EXPECT_NE(errorOf([&] { store.writeMemory({"folder", "x"}); }), "(no error)");
    EXPECT_EQ(parent.created(), std::vector<std::string>{});
    EXPECT_EQ(inside.created(), std::vector<std::string>{});
    EXPECT_EQ(docs.created(), std::vector<std::string>{});
    EXPECT_EQ(memories.created(), std::vector<std::string>{});
    EXPECT_TRUE(fs::is_directory(project / "docs"));
    EXPECT_TRUE(fs::is_directory(project / ".velquarion/memories/folder.md"));
}

TEST_F(Project, EditsKeepTheFileModeAndOwnerAndNewFilesFollowTheUmask) {
    MCPFileOperations ops(project.string());
    MCPMemoryStore store(project.string());
    // New files are expected with 0666 less this mask, which is 0640.
    const UmaskScope umask(027);  // not the usual 022: a fixed 0644 must show
    // Inside this test the flag hides the fixture's `root` folder of the same name, so root.write
    // cannot be used below.
    const bool root = ::geteuid() == 0;
    write("run.sh", "#!/bin/sh\necho one\n");
    write("private.env", "TOKEN=one\n");
    write("shared.txt", "one\n");
    write(".velquarion/memories/note.md", "one");
    // Another user's file in a folder we may write: its owner stays (where we may keep it).
    if (root) {
        // Has to come before the chmod calls: changing the owner can clear the set-group-ID bit
        // that 02775 sets on this file. Only root may give a file away, so other users skip this
        // part.
        ASSERT_EQ(::chown((project / "shared.txt").c_str(), 65534, 65534), 0);
    }
    ::chmod((project / "run.sh").c_str(), 0750);
    ::chmod((project / "private.env").c_str(), 0600);
    ::chmod((project / "shared.txt").c_str(), 02775);
    ::chmod((project / ".velquarion/memories/note.md").c_str(), 0604);
    struct Case {
        std::string label;
        std::function<void()> edit;
        std::string file;
        std::string mode;
    };
    // The rows run in order on shared files and depend on each other. "Replace in a script" needs
    // the "one" that "overwrite a script" removes, and the memory goes from "one" to "two" to
    // "three".
    const std::vector<Case> cases{
        {"replace in a script",
         [&] {
             ops.replaceContent({"run.sh", "one", "two", "literal", false});
         },
         "run.sh", "0750"},
        {"replace in a secret",
         [&] {
             ops.replaceContent({"private.env", "one", "two", "regex", false});
         },
         "private.env", "0600"},
        {"overwrite a script",
         [&] {
             ops.createTextFile({"run.sh", "#!/bin/sh\n"});
         },
         "run.sh", "0750"},
        {"overwrite a secret",
         [&] {
             ops.createTextFile({"private.env", "TOKEN=three\n"});
         },
         "private.env", "0600"},
        {"replace in another user's file",
         [&] {
             ops.replaceContent({"shared.txt", "one", "two", "literal", false});
         },
         "shared.txt", "2775"},
        {"edit a memory",
         [&] {
             store.editMemory({"note", "one", "two", "literal"});
         },
         ".velquarion/memories/note.md", "0604"},
        {"rewrite a memory",
         [&] {
             store.writeMemory({"note", "three"});
         },
         ".velquarion/memories/note.md", "0604"},
        {"create a file",
         [&] {
             ops.createTextFile({"new/created.txt", "x"});
         },
         "new/created.txt", "0640"},
        {"create a memory",
         [&] {
             store.writeMemory({"fresh", "x"});
         },
         ".velquarion/memories/fresh.md", "0640"},
    };
    for (const auto& c : cases) {
        c.edit();
        // The mode is checked right after its own edit, so a wrong one is reported under the label
        // of the edit that caused it.
        EXPECT_EQ(mode(project / c.file), c.mode) << c.label;
    }
    // Shows that the edits took effect; unchanged files would have kept their modes as well.
    EXPECT_EQ(read("private.env"), "TOKEN=three\n");
    struct stat st {};
    ASSERT_EQ(::stat((project / "shared.txt").c_str(), &st), 0);
    EXPECT_EQ(read("shared.txt"), "two\n");
    // The owner was changed only when running as root, so there is nothing to compare otherwise.
    if (root) {
        EXPECT_EQ(st.st_uid, 65534u);
        EXPECT_EQ(st.st_gid, 65534u);
    }
}

TEST_F(Project, FifosAreRefusedWithoutBeingWaitedOn) {
    MCPFileOperations ops(project.string());
    MCPMemoryStore store(project.string());
    ASSERT_EQ(::mkfifo((project / "pipe.txt").c_str(), 0600), 0);
    // The folder for this FIFO exists because the store above created it.
    ASSERT_EQ(::mkfifo((project / ".velquarion/memories/fifo.md").c_str(), 0600), 0);
    // A reader that waits on a FIFO gets "needle" from these instead of hanging the test.
    const vqtest::FifoFeeder pipe(project / "pipe.txt", "needle\n");
    const vqtest::FifoFeeder memory(project / ".velquarion/memories/fifo.md", "needle\n");
    // A FIFO named as the path to search gives an empty result and no error, unlike the edits and
    // memory reads below. A match here would mean that the feeder's text had been read.
    const auto found = MCPPatternSearch(project.string()).search(q("needle", "pipe.txt"));
    EXPECT_EQ(found.total_matches, 0);
    EXPECT_TRUE(found.matches.empty());
    const std::string notRegular = "couldn't be read because it isn't a regular file";
    EXPECT_NE(errorOf([&] {
                  ops.replaceContent({"pipe.txt", "needle", "x", "literal", false});
              }).find(notRegular),
              std::string::npos);
    EXPECT_NE(errorOf([&] { store.readMemory({"fifo"}); }).find(notRegular), std::string::npos);
    EXPECT_NE(errorOf([&] {
                  store.editMemory({"fifo", "needle", "x", "literal"});
              }).find(notRegular),
              std::string::npos);
    EXPECT_EQ(mode(project / "pipe.txt"), "0600");
    struct stat st {};
    ASSERT_EQ(::lstat((project / "pipe.txt").c_str(), &st), 0);
    // The entry must still be a FIFO: an edit that wrote a new file over it would leave a regular
    // file with perhaps the same mode.
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    // The tools go on answering.
    EXPECT_EQ(ops.createTextFile({"after.txt", "x"}).message, "File created: after.txt");
}

// ---- memories ----

TEST_F(Project, MemoriesRoundTripUnderCleanedNames) {
    MCPMemoryStore store(project.string());
    EXPECT_TRUE(fs::is_directory(project / ".velquarion/memories"));
    // The ".md" ending is dropped and the space becomes a dash. The next write, without the
    // ending, cleans to the same name and so updates the same file.
    auto w = store.writeMemory({"My Notes.md", "first"});
    EXPECT_EQ(w.name, "My-Notes");
    EXPECT_EQ(w.message, "Memory 'My-Notes' created");
    EXPECT_EQ(store.writeMemory({"My Notes", "second"}).message, "Memory 'My-Notes' updated");
    EXPECT_EQ(store.readMemory({"My-Notes"}).content, "second");
    // Only writing cleans a name. Reading takes it as given, so the name with the space finds
    // nothing, and callers have to use the name that writeMemory returned.
    EXPECT_EQ(errorOf([&] { store.readMemory({"My Notes"}); }), "Memory not found: My Notes");
    // Cleaning leaves nothing of the dots, and an empty name is refused.
    EXPECT_EQ(errorOf([&] { store.writeMemory({"...", "x"}); }), "Invalid memory name: ...");

    // Of these seven files only A, b and c may be listed. The hidden file, the other ending, the
    // upper-case ending and the one in a subfolder are left out.
    write(".velquarion/memories/b.md", "b");
    write(".velquarion/memories/A.md", "a");
    write(".velquarion/memories/c.md", "c");
    write(".velquarion/memories/.hidden.md", "h");
    write(".velquarion/memories/notes.txt", "t");
    write(".velquarion/memories/NOTES.MD", "t");
    write(".velquarion/memories/sub/d.md", "d");
    const auto list = store.listMemories();
    std::vector<std::string> names;
    for (const auto& m : list.memories) names.push_back(m.name);
    // The order is by character code, which puts the capitals before the small letters.
    EXPECT_EQ(names, (std::vector<std::string>{"A", "My-Notes", "b", "c"}));
    EXPECT_EQ(list.count, 4);
    // Entry 1 is My-Notes, whose text is now "second", 6 bytes.
    EXPECT_EQ(list.memories[1].size_bytes, 6);

    auto e = store.editMemory({"b", "b", "B", "literal"});
    EXPECT_EQ(e.message, "Made 1 replacement(s) in 'b'");
    EXPECT_EQ(store.deleteMemory({"b"}).message, "Memory 'b' deleted");
    EXPECT_FALSE(fs::exists(project / ".velquarion/memories/b.md"));
}

TEST_F(Project, MemoryNamesCleaned) {
    // A character that is not allowed becomes one dash each, so two spaces give two dashes. Dots,
    // dashes and underscores at the ends are trimmed, as in "__x__", while an inner underscore
    // stays. One lower-case ".md" is removed: "notes.md.md" keeps the first as "notes-md", and
    // "x.MD" becomes "x-MD". Letters beyond ASCII are kept.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"My Notes.md", "My-Notes"}, {"../etc/passwd", "etc-passwd"}, {"__x__", "x"},   {"...", ""}, {"a  b", "a--b"},
        {"notes.md.md", "notes-md"}, {"Ünïcödé_1", "Ünïcödé_1"},      {"x.MD", "x-MD"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(MCPMemoryStore::sanitizeName(in), out) << in;
}

TEST_F(Project, MemoryReadEditDeleteStayInsideTheMemoriesFolder) {
    MCPMemoryStore store(project.string());
    write("outside.md", "project file");
    root.write("app-evil/x.md", "other project");
    fs::create_symlink(outside / "x.md", project / ".velquarion/memories/link.md");
    // Seen from the memories folder, "../../outside" is the project's outside.md and
    // "../../../app-evil/x" is the other folder's x.md. Both exist, so an unguarded read would
    // succeed. "link" has a plain name but is a link that leaves.
    for (const std::string name : {"../../outside", "../outside", "link", "../../../app-evil/x"}) {
        EXPECT_EQ(errorOf([&] { store.readMemory({name}); }), "Invalid memory name: " + name);
        // outside.md contains "file", so an edit that reached it would change the text compared
        // after the loop.
        EXPECT_EQ(errorOf([&] { store.editMemory({name, "file", "X", "literal"}); }), "Invalid memory name: " + name);
        EXPECT_EQ(errorOf([&] { store.deleteMemory({name}); }), "Invalid memory name: " + name);
    }
    EXPECT_EQ(read("outside.md"), "project file");
    EXPECT_EQ(vqtest::readFile(outside / "x.md"), "other project");
    // Only regular files are deleted.
    fs::create_directories(project / ".velquarion/memories/folder.md");
    // The name is valid but belongs to a directory, which must stay.
    EXPECT_NE(errorOf([&] { store.deleteMemory({"folder"}); }), "(no error)");
    EXPECT_TRUE(fs::is_directory(project / ".velquarion/memories/folder.md"));
}

TEST_F(Project, MemoryToolsNeverGoThroughALinkedMemoriesFolder) {
    // What a cloned repository can ship: the memories folder, or the folder above it, as a link to
    // elsewhere (or even to a folder of the project itself).
    struct Case {
        std::string label;
        std::string link;   // below the project
        fs::path target;    // where the link points
        fs::path memories;  // the folder the link makes look like the memories folder
    };
    // The last row points inside the project, so a rule that only asked whether the target leaves
    // the project would let it pass.
    const fs::path inner = project / "src";
    const std::vector<Case> cases{
        {".velquarion outside", ".velquarion", outside, outside / "memories"},
        {"memories outside", ".velquarion/memories", outside / "memories", outside / "memories"},
        {".velquarion inside", ".velquarion", inner, inner / "memories"},
    };
    for (const auto& c : cases) {
        // Each row starts over. remove_all deletes a link itself and does not follow it, so the
        // target folders are removed separately.
        fs::remove_all(project / ".velquarion");
        fs::remove_all(outside);
        fs::remove_all(inner);
        root.write("app-evil/memories/x.md", "not ours");
        // x.md is planted behind both possible targets, so reading, editing or deleting through
        // the link would have a real file to hit.
        root.write("app/src/memories/x.md", "not ours");
        // For ".velquarion/memories" this makes a real .velquarion to hold the link; for
        // ".velquarion" the parent part is empty and names the project folder, which exists.
        fs::create_directories(project / fs::path(c.link).parent_path());
        fs::create_symlink(c.target, project / c.link);
        // Construction succeeds even with the link in place; the refusal is expected from each
        // call.
        MCPMemoryStore store(project.string());
        auto refused = [&](const std::function<void()>& call) {
            const std::string e = errorOf(call);
            // Checks the start of the message and its reason and leaves the rest free, so a
            // refusal on other grounds does not pass.
            return e.rfind("Memory folder refused: ", 0) == 0 && e.find("symbolic link") != std::string::npos;
        };
        EXPECT_TRUE(refused([&] { store.writeMemory({"authorized_keys", "ssh-ed25519 AAAA"}); })) << c.label;
        EXPECT_TRUE(refused([&] { store.readMemory({"x"}); })) << c.label;
        EXPECT_TRUE(refused([&] { store.editMemory({"x", "not", "now", "literal"}); })) << c.label;
        EXPECT_TRUE(refused([&] { store.deleteMemory({"x"}); })) << c.label;
        EXPECT_TRUE(refused([&] { store.listMemories(); })) << c.label;
        EXPECT_FALSE(fs::exists(c.memories / "authorized_keys.md")) << c.label;
        EXPECT_EQ(vqtest::readFile(c.memories / "x.md"), "not ours") << c.label;
        // The link must not have been removed or replaced by a real folder either.
        EXPECT_TRUE(fs::is_symlink(project / c.link)) << c.label;
    }
    // Making the folders does not go through a link either.
    fs::remove_all(project / ".velquarion");
    // The target is made anew and empty, so a "memories" folder in it could only come from the
    // constructor below.
    fs::remove_all(outside);
    fs::create_directories(outside);
    fs::create_symlink(outside, project / ".velquarion");
    MCPMemoryStore store(project.string());
    EXPECT_FALSE(fs::exists(outside / "memories"));
}

TEST_F(Project, MemoryNamesReachingThroughALinkedSubfolderAreRefused) {
    MCPMemoryStore store(project.string());
    root.write("app-evil/x.md", "not ours");
    write(".velquarion/memories/real/y.md", "ours");
    fs::create_symlink(outside, project / ".velquarion/memories/sub");
    // This link stays within the memories folder and still has to be refused: what counts is the
    // link on the way, not where it ends.
    fs::create_symlink(project / ".velquarion/memories/real", project / ".velquarion/memories/alias");
    // A name with a slash is fine for reading as long as its subfolder is a real one.
    EXPECT_EQ(store.readMemory({"real/y"}).content, "ours");
    for (const std::string name : {"sub/x", "alias/y"}) {
        EXPECT_EQ(errorOf([&] { store.readMemory({name}); }), "Invalid memory name: " + name);
        EXPECT_EQ(errorOf([&] { store.deleteMemory({name}); }), "Invalid memory name: " + name);
    }
    EXPECT_EQ(vqtest::readFile(outside / "x.md"), "not ours");
    EXPECT_EQ(read(".velquarion/memories/real/y.md"), "ours");
}

TEST_F(Project, MemoryEditModes) {
    MCPMemoryStore store(project.string());
    store.writeMemory({"m", "foo foo\nbar"});
    // A memory edit has no flag for several matches and replaces all of them, where replaceContent
    // would refuse without allow_multiple.
    EXPECT_EQ(store.editMemory({"m", "foo", "x", "literal"}).replacements_made, 2);
    store.writeMemory({"m", "a\nb\n"});
    // The pattern matches "a" and "b", one at each line start. The replacement is inserted as it
    // stands, unlike in replaceContent, where $1 stands for a group.
    auto r = store.editMemory({"m", "^(\\w)", "$1!", "regex"});
    EXPECT_EQ(r.replacements_made, 2);
    EXPECT_EQ(store.readMemory({"m"}).content, "$1!\n$1!\n");  // taken literally
    EXPECT_FALSE(store.editMemory({"m", "^\\w", "x", "Regex"}).success);
    const auto none = store.editMemory({"m", "zzz", "x", "literal"});
    EXPECT_EQ(none.message, "No matches found in 'm'");
    EXPECT_NE(errorOf([&] { store.editMemory({"m", "(", "x", "regex"}); }), "(no error)");
}

TEST_F(Project, MemoriesWithoutTheirFolder) {
    MCPMemoryStore store(project.string());
    // The folder disappears after the store was made. Listing then answers an empty list, but
    // writing fails and does not make the folder again.
    fs::remove_all(project / ".velquarion");
    EXPECT_EQ(store.listMemories().count, 0);
    EXPECT_NE(errorOf([&] { store.writeMemory({"x", "y"}); }), "(no error)");
}

// ---- pattern search ----

struct SearchTree : Project {
    // The base set-up has to run first, since it makes the project folder. The tree mixes files
    // the walk must find with ones it must leave out: dependencies, build output, a hidden folder
    // and an image. "Build" differs from the excluded "build" only in case.
    void SetUp() override {
        Project::SetUp();
        write("src/a.ts", "import a\nimport b\n");
        write("src/b.tsx", "import c\n");
        write("src/deep/c.ts", "import d\n");
        write("lib/x.py", "import os\n");
        write("lib/x_test.py", "import unittest\n");
        write("node_modules/m/index.js", "import z\n");
        write("build/out.js", "import z\n");
        write("Build/kept.js", "import y\n");
        write(".hidden/h.ts", "import h\n");
        write("img.png", "import png\n");
        write("notes.md", "nothing here\n");
    }
    MCPPatternSearchResult search(PatternSearchRequest r) const { return MCPPatternSearch(project.string()).search(r); }
    // Reduces an answer to the set of files that matched, so neither the order of the walk nor the
    // number of matches in a file matters.
    std::set<std::string> files(const PatternSearchRequest& r) const {
        std::set<std::string> out;
        for (const auto& [f, m] : search(r).matches) out.insert(f);
        return out;
    }
};

TEST_F(SearchTree, WalkSkipsExcludedHiddenAndBinaryFiles) {
    const auto r = search(q("^import"));
    // The six files that match below and notes.md, which is read but holds no match.
    EXPECT_EQ(r.files_searched, 7);
    std::set<std::string> got;
    for (const auto& [f, m] : r.matches) got.insert(f);
    EXPECT_EQ(got, (std::set<std::string>{"src/a.ts", "src/b.tsx", "src/deep/c.ts", "lib/x.py", "lib/x_test.py",
                                          "Build/kept.js"}));
    const auto& a = r.matches.at("src/a.ts");
    ASSERT_EQ(a.size(), 2u);
    EXPECT_EQ(a[1].line, 2);
    EXPECT_EQ(a[1].content, "import");
    EXPECT_EQ(a[1].context_before, std::vector<std::string>{"import a"});
    // The file ends with a line break, so an empty last line follows "import b" and appears as
    // context.
    EXPECT_EQ(a[1].context_after, std::vector<std::string>{""});
}

TEST_F(SearchTree, GlobsSelectFiles) {
    struct Case {
        std::string include, exclude;
        std::set<std::string> files;
    };
    const std::vector<Case> cases{
        {"*.ts,*.tsx", "", {"src/a.ts", "src/b.tsx", "src/deep/c.ts"}},
        {"*.{ts,tsx}", "", {"src/a.ts", "src/b.tsx", "src/deep/c.ts"}},
        {"src/**/*.ts", "", {"src/deep/c.ts"}},
        {" , ,", "", {}},
        {"", "*test*", {"src/a.ts", "src/b.tsx", "src/deep/c.ts", "lib/x.py", "Build/kept.js"}},
        {"*.py", "lib/x_*", {"lib/x.py"}},
    };
    for (const auto& c : cases) {
        PatternSearchRequest r = q("import");
        r.paths_include_glob = c.include;
        r.paths_exclude_glob = c.exclude;
        EXPECT_EQ(files(r), c.files) << c.include << " | " << c.exclude;
    }
    EXPECT_TRUE(MCPPatternSearch::matchesGlob("a.py", "*.py"));
    // Taken alone, a star does not cross a slash, so finding deeper files by "*.ts" is the work of
    // the search and not of this function.
    EXPECT_FALSE(MCPPatternSearch::matchesGlob("d/a.py", "*.py"));
    EXPECT_FALSE(MCPPatternSearch::matchesGlob("a.py", "**/*.py"));
    // A reversed range matches nothing and does not raise an error.
    EXPECT_FALSE(MCPPatternSearch::matchesGlob("a", "[z-a]"));
    // Groups multiply with the first one varying slowest; the unbalanced text on the next line
    // comes back unchanged.
    EXPECT_EQ(MCPPatternSearch::expandBraces("{a,b}{1,2}"), (std::vector<std::string>{"a1", "a2", "b1", "b2"}));
    EXPECT_EQ(MCPPatternSearch::expandBraces("}{a}"), (std::vector<std::string>{"}{a}"}));
}

TEST_F(SearchTree, PathsAndPatternsRefused) {
    MCPPatternSearch s(project.string());
    // Both the pattern and the path are wrong here, and the pattern has to be reported, so it is
    // compiled before the path is looked up.
    EXPECT_EQ(errorOf([&] { s.search(q("(", "missing")); }).rfind("Invalid regex pattern '(': ", 0), 0u);
    // A path outside the project gets the same answer as one that does not exist, so the reply
    // does not tell whether something is there.
    for (const std::string rel : {"missing", "../app-evil", "../app-evil/secret.ts"})
        EXPECT_EQ(errorOf([&] { s.search(q("x", rel)); }), "Path not found: " + rel);
    fs::create_symlink(outside, project / "out");
    root.write("app-evil/secret.ts", "import secret\n");
    EXPECT_EQ(errorOf([&] { s.search(q("x", "out")); }), "Path not found: out");
    // A search of the whole project must not walk through the link "out" either, although its
    // target now holds a match.
    EXPECT_EQ(files(q("secret")), std::set<std::string>{});
    // A single file is searched whatever its kind.
    const auto png = search(q("import", "img.png"));
    EXPECT_EQ(png.files_searched, 1);
    EXPECT_EQ(png.total_matches, 1);
}

TEST_F(SearchTree, BudgetCutsTheAnswerAndNonPositiveMeansDefault) {
    PatternSearchRequest r = q("import", "src");
    r.context_lines_before = 0;
    r.context_lines_after = 0;
    r.max_answer_chars = 10;
    const auto cut = search(r);
    // The first match leaves the total at 6, below 10, so a second one is taken and brings it to
    // 12, where the search ends.
    EXPECT_EQ(cut.total_matches, 2);  // 6 + 6 characters reach 10
    // All three files under src are counted although the budget was full after two matches.
    EXPECT_EQ(cut.files_searched, 3);
    for (std::int64_t budget : {0, -1}) {
        r.max_answer_chars = budget;
        // Without the cut there are four matches: two in a.ts and one each in b.tsx and c.ts.
        EXPECT_EQ(search(r).total_matches, 4) << budget;
    }
}

TEST_F(SearchTree, MultiLineMatchesAndCodeOnly) {
    write("src/span.ts", "alpha\nbeta\n");
    // The pattern contains the regex escape for a line break, so one match covers both lines; its
    // line number is that of its start.
    PatternSearchRequest r = q("alpha\\nbeta", "src/span.ts");
    const auto m = search(r).matches.at("src/span.ts").front();
    EXPECT_EQ(m.line, 1);
    EXPECT_EQ(m.content, "alpha\nbeta");
    PatternSearchRequest code = q("import");
    code.restrict_search_to_code_files = true;
    // The new span.ts raises the seven files of the tree to eight, and leaving out notes.md brings
    // them back to seven.
    EXPECT_EQ(search(code).files_searched, 7);  // notes.md is left out
}

TEST_F(Project, CatastrophicPatternIsBounded) {
    // The "!" after the run keeps $ from matching, so the engine has to try the many ways of
    // splitting 5000 letters between the inner and the outer plus.
    std::string text(5000, 'a');
    text += "!\n";
    write("big.txt", text);
    write("ok.txt", "aaa\n");
    // Without the engine's limits this search would not end (the test's own time-out is the bound).
    const auto r = MCPPatternSearch(project.string()).search(q("(a+)+$"));
    // The file that exhausts the engine is skipped; the other one still answers.
    EXPECT_EQ(r.matches.count("big.txt"), 0u);
    EXPECT_EQ(r.matches.count("ok.txt"), 1u);
}

// ---- lazy matching, caps, skipped files and file names that are not UTF-8 ----

// Matches come one at a time: a match found before the engine gives up is kept, and an empty
// match moves on by one character, never into the middle of one.
TEST(RegexMatches, OneAtATimeAndEmptyMatchesStepByCharacter) {
    struct Case {
        // Matches are pairs of byte offsets, begin and then end, with the end not included.
        std::string pattern, subject;
        std::vector<std::pair<std::size_t, std::size_t>> matches;
    };
    // In the first row the characters take 1, 2 and 4 bytes, so the empty matches lie at 0, 1, 3
    // and at the end, 7. In "ab c" the word 0 to 2 is followed by an empty match at 2, then "c"
    // from 3 to 4, then an empty match at 4.
    const std::vector<Case> cases{
        {"x*", "a\xC3\xA9\xF0\x9F\x98\x80", {{0, 0}, {1, 1}, {3, 3}, {7, 7}}},
        {"x*", "", {{0, 0}}},
        {"\\w*", "ab c", {{0, 2}, {2, 2}, {3, 4}, {4, 4}}},
        {"(?=b)|b", "ab", {{1, 1}, {1, 2}}},  // after an empty match, a longer one at the same spot
        {"^", "a\nb\n", {{0, 0}, {2, 2}}},    // no line starts after the last line break
    };
    for (const auto& c : cases) {
        const Regex regex(c.pattern, Regex::kAgentOptions);
        auto cursor = regex.matches(c.subject);
        std::vector<std::pair<std::size_t, std::size_t>> got;
        while (auto m = cursor.next()) got.emplace_back(m->begin, m->end);
        EXPECT_EQ(got, c.matches) << c.pattern << " on " << testing::PrintToString(c.subject);
        std::vector<std::pair<std::size_t, std::size_t>> all;
        // findAll has to give the same list as stepping the cursor by hand.
        for (const auto& m : regex.findAll(c.subject)) all.emplace_back(m.begin, m.end);
        EXPECT_EQ(all, c.matches) << c.pattern;
    }

    // The first line matches at once and the second exhausts the engine, so the cursor has to hand
    // out one match before it throws.
    const std::string subject = "aaa\n" + std::string(5000, 'a') + "!\n";
    const Regex nested("(a+)+$", Regex::kAgentOptions);
    auto cursor = nested.matches(subject);
    const auto first = cursor.next();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->text(subject), "aaa");
    EXPECT_THROW(cursor.next(), RegexLimitError);
    // After the exception the cursor reports the end and does not throw again, so a caller's loop
    // terminates.
    EXPECT_FALSE(cursor.next().has_value()) << "a cursor that gave up stays used up";
}

void expectOneSkipped(const MCPPatternSearchResult& r, const std::string& file, const std::string& reason) {
    // The list is optional and absent when nothing was skipped, so it is checked before it is
    // used. A failed ASSERT leaves this helper only, and the calling test goes on.
    ASSERT_TRUE(r.skipped_files.has_value());
    ASSERT_EQ(r.skipped_files->size(), 1u);
    EXPECT_EQ(r.skipped_files->front().file, file);
    EXPECT_EQ(r.skipped_files->front().reason, reason);
}

// A pattern that matches the empty text everywhere: the budget ends the work after the matches
// that fill it, and on one long line (where matches add no characters) the cap on matches looked
// at ends it, saying where.
TEST_F(Project, EmptyMatchesStopAtTheBudgetAndAtTheMatchCap) {
    std::string lines;
    // The text has no "x", so the pattern matches the empty string at every character, more than a
    // million times in all.
    for (int i = 0; i < 20000; ++i) lines += "    return compute(alpha, beta) + offset * 42; // the running total\n";
    write("many.ts", lines);
    write("oneline.txt", std::string(300000, 'a'));

    PatternSearchRequest small = q("x*", "many.ts");
    small.max_answer_chars = 200;
    const auto cut = MCPPatternSearch(project.string()).search(small);
    // The first match leaves the answer below 200 characters and the second passes it. Both lie on
    // the first line.
    EXPECT_EQ(cut.total_matches, 2);  // each match brings two lines of context: 130 characters
    // Ending because the answer is full is normal and is not reported as a skipped file.
    EXPECT_FALSE(cut.skipped_files.has_value());

    PatternSearchRequest flat = q("x*", "oneline.txt");
    // With no context and empty matches nothing counts toward the budget, so it can never fill. Of
    // the 300001 possible positions, the cap allows 100000.
    flat.context_lines_before = 0;
    flat.context_lines_after = 0;
    const auto capped = MCPPatternSearch(project.string()).search(flat);
    EXPECT_EQ(capped.total_matches, 100000);
    ASSERT_EQ(capped.matches.at("oneline.txt").size(), 100000u);
    EXPECT_EQ(capped.matches.at("oneline.txt").back().line, 1);
    expectOneSkipped(capped, "oneline.txt",
                     "The search stopped at line 1 after looking at 100000 matches; later matches and files were not "
                     "searched. A narrower pattern or relative_path avoids this.");
}

// A file where the engine gives up keeps the matches found before, and the answer names it.
TEST_F(Project, FilesPastTheEngineLimitAreNamedWithTheReason) {
    write("big.txt", "aaa\n" + std::string(5000, 'a') + "!\n");
    write("ok.txt", "aa\n");
    const auto r = MCPPatternSearch(project.string()).search(q("(a+)+$"));
    ASSERT_EQ(r.matches.count("big.txt"), 1u);
    ASSERT_EQ(r.matches.at("big.txt").size(), 1u);
    EXPECT_EQ(r.matches.at("big.txt")[0].line, 1);
    EXPECT_EQ(r.matches.at("ok.txt").size(), 1u);
    EXPECT_EQ(r.total_matches, 2);
    expectOneSkipped(r, "big.txt",
                     "The pattern reached the regex engine's limit (match limit exceeded) after 1 match(es) in this "
                     "file; the rest of the file was not searched. A simpler pattern (no nested quantifiers such as "
                     "(a+)+) avoids this.");
}

// File names and text that are not UTF-8 are searched and written with U+FFFD; a file with a NUL
// byte is binary and left out. The answer always encodes, strictly.
TEST_F(Project, NamesAndLinesThatAreNotUtf8AreShownWithReplacements) {
    // A lone FF or FE byte is never valid UTF-8. Both names turn into the same text, so their
    // matches have to be joined under one key without one list replacing the other.
    write("bad\xFF.txt", "needle\n");
    write("bad\xFE.txt", "one\nneedle\n");  // the same name once replaced: both lists kept
    write("latin1.txt", "caf\xE9\nneedle \xE0 la carte\n");
    // The length 8 counts the six letters, the NUL and the last byte; without it the string would
    // end before the NUL and the file would count as text.
    write("blob.dat", std::string("needle\0\xFF", 8));
    const auto r = MCPPatternSearch(project.string()).search(q("needle"));
    // One match in each of the two badly named files and one in latin1.txt.
    EXPECT_EQ(r.total_matches, 3);
    EXPECT_EQ(r.matches.count("blob.dat"), 0u);
    const auto& latin = r.matches.at("latin1.txt").at(0);
    // The single byte E9 is shown as U+FFFD, which is EF BF BD in UTF-8.
    EXPECT_EQ(latin.context_before, std::vector<std::string>{"caf\xEF\xBF\xBD"});
    EXPECT_EQ(latin.line, 2);

    nlohmann::ordered_json j = r;
    const std::string text = j.dump();  // strict: throws on any byte that is not UTF-8
    const auto back = nlohmann::json::parse(text);
    // Three files matched, but two of them share a name after the replacement, so two keys remain.
    ASSERT_EQ(back["matches"].size(), 2u);
    const auto& bad = back["matches"]["bad\xEF\xBF\xBD.txt"];
    ASSERT_EQ(bad.size(), 2u);
    EXPECT_EQ(bad[0]["file"], "bad\xEF\xBF\xBD.txt");
    EXPECT_EQ(bad[0]["line"].get<int>() + bad[1]["line"].get<int>(), 3);
    EXPECT_EQ(back["matches"]["latin1.txt"][0]["context_after"], nlohmann::json::array({""}));
}

}  // namespace
