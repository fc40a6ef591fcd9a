// Wraps PCRE2 so that a compiled pattern and its limits sit in one heap object, while each search
// works on match data of its own. The constructor compiles; findAll drains the cursor that
// matches() hands out, and search() runs a single match without one. Between calls the cursor
// carries a byte offset and the flags for the next attempt. The width macro must precede pcre2.h,
// as it maps the generic names to the 8-bit functions.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "tools/Regex.h"

#include <pcre2.h>

#include <new>

namespace vq {

namespace {

// Enough for any sensible pattern over a source file; a backtracking blow-up stops here within
// a fraction of a second.
constexpr uint32_t kMatchLimit = 5'000'000;
// Bounds how deeply backtracking may nest, and with it the memory a match uses, separately from
// the number of steps.
constexpr uint32_t kDepthLimit = 5'000;
// The engine counts this limit in kibibytes: 64 * 1024 of them are 64 MiB.
constexpr uint32_t kHeapLimitKiB = 64 * 1024;

// A negative length means the engine has no text for the code or the buffer was too small; the
// bare number is reported then.
std::string errorText(int code) {
    PCRE2_UCHAR buffer[256];
    const int n = pcre2_get_error_message(code, buffer, sizeof buffer);
    return n < 0 ? "error " + std::to_string(code) : std::string(reinterpret_cast<const char*>(buffer), std::size_t(n));
}

}  // namespace

// Both free functions accept null, so this also cleans up when compilation fails and the
// constructor throws before a context exists.
struct Regex::Impl {
    pcre2_code* code = nullptr;
    pcre2_match_context* context = nullptr;
    ~Impl() {
        pcre2_match_context_free(context);
        pcre2_code_free(code);
    }
};

Regex::Regex(std::string_view pattern, Options options) : impl_(std::make_unique<Impl>()) {
    uint32_t flags = PCRE2_UTF | PCRE2_UCP;
    if (options.dotAll) flags |= PCRE2_DOTALL;
    if (options.multiline) flags |= PCRE2_MULTILINE;
    if (options.caseless) flags |= PCRE2_CASELESS;
    int error = 0;
    PCRE2_SIZE offset = 0;
    impl_->code =
        pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), flags, &error, &offset, nullptr);
    // The offset counts bytes of the pattern, not characters.
    if (!impl_->code) throw RegexError(errorText(error) + " at offset " + std::to_string(offset));
    impl_->context = pcre2_match_context_create(nullptr);
    pcre2_set_match_limit(impl_->context, kMatchLimit);
    pcre2_set_depth_limit(impl_->context, kDepthLimit);
    pcre2_set_heap_limit(impl_->context, kHeapLimitKiB);
}

// Defaulted here and not in the header, because destroying the unique_ptr needs the complete Impl.
Regex::~Regex() = default;
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;

struct Regex::Matches::State {
    // Points at the heap object and not at the Regex, so it stays valid when the Regex is moved
    // into a new one.
    const Impl* regex = nullptr;
    std::string_view subject;
    pcre2_match_data* data = nullptr;
    std::size_t start = 0;  // where the next search begins; past the end once used up
    uint32_t extra = 0;     // after an empty match: a non-empty one at the same spot only
    uint32_t checked = 0;   // the UTF check of the whole subject runs once
    ~State() { pcre2_match_data_free(data); }
};

Regex::Matches::Matches(std::unique_ptr<State> state) : state_(std::move(state)) {}
Regex::Matches::~Matches() = default;
Regex::Matches::Matches(Matches&&) noexcept = default;
Regex::Matches& Regex::Matches::operator=(Matches&&) noexcept = default;

Regex::Matches Regex::matches(std::string_view subject) const {
    auto state = std::make_unique<Matches::State>();
    state->regex = impl_.get();
    state->subject = subject;
    // Sized from the pattern, so there is room for the whole match and every group.
    state->data = pcre2_match_data_create_from_pattern(impl_->code, nullptr);
    if (!state->data) throw std::bad_alloc();
    return Matches(std::move(state));
}

std::optional<RegexMatch> Regex::Matches::next() {
    State& st = *state_;
    const std::string_view subject = st.subject;
    const auto* s = reinterpret_cast<PCRE2_SPTR>(subject.data());
    // An offset equal to the size is still searched, since an empty match can sit at the very end.
    // "a*" over "ba" gives 0-0, 1-2 and 2-2.
    while (st.start <= subject.size()) {
        const int rc =
            pcre2_match(st.regex->code, s, subject.size(), st.start, st.extra | st.checked, st.data, st.regex->context);
        // The first call starts at 0 and so checks the whole subject. If that check fails, the
        // error branch below uses up the cursor, so the unchecked mode never meets invalid text.
        st.checked = PCRE2_NO_UTF_CHECK;
        if (rc == PCRE2_ERROR_NOMATCH) {
            if (st.extra == 0) break;
            // No non-empty match at the spot of an empty one: move on by one character.
            st.extra = 0;
            ++st.start;
            // Skips UTF-8 continuation bytes: after an empty match before a two-byte "é" the
            // offset goes from 0 to 2. Starting inside a character is not allowed once the UTF
            // check is off.
            while (st.start < subject.size() && (static_cast<unsigned char>(subject[st.start]) & 0xC0) == 0x80)
                ++st.start;
            continue;
        }
        if (rc < 0) {
            // Set before throwing, so a later call returns nothing instead of repeating the costly
            // match.
            st.start = subject.size() + 1;
            throw RegexLimitError(errorText(rc));
        }
        const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(st.data);
        const uint32_t pairs = pcre2_get_ovector_count(st.data);
        RegexMatch m;
        m.begin = ov[0];
        m.end = ov[1];
        m.groups.reserve(pairs);
        for (uint32_t g = 0; g < pairs; ++g) {
            // Absent groups keep their place, so groups can be indexed by group number: (a)|(b)
            // over "b" gives three entries, the second of them empty.
            if (ov[2 * g] == PCRE2_UNSET)
                m.groups.emplace_back(std::nullopt);
            else
                m.groups.emplace_back(std::pair{std::size_t(ov[2 * g]), std::size_t(ov[2 * g + 1])});
        }
        st.start = ov[1];
        // Without these flags the search would find the same empty match at this offset again and
        // never advance.
        st.extra = (ov[0] == ov[1]) ? (PCRE2_NOTEMPTY_ATSTART | PCRE2_ANCHORED) : 0;
        return m;
    }
    st.start = subject.size() + 1;
    return std::nullopt;
}

// A limit error discards the matches collected so far; a caller that wants to keep them steps
// through matches() itself.
std::vector<RegexMatch> Regex::findAll(std::string_view subject) const {
    std::vector<RegexMatch> out;
    auto cursor = matches(subject);
    while (auto m = cursor.next()) out.push_back(std::move(*m));
    return out;
}

bool Regex::search(std::string_view subject) const {
    pcre2_match_data* data = pcre2_match_data_create_from_pattern(impl_->code, nullptr);
    const int rc = pcre2_match(impl_->code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0, 0, data,
                               impl_->context);
    // Freed before the result is examined, so the throwing path does not leak it.
    pcre2_match_data_free(data);
    if (rc == PCRE2_ERROR_NOMATCH) return false;
    if (rc < 0) throw RegexLimitError(errorText(rc));
    return true;
}

std::string Regex::escape(std::string_view text) {
    std::string out;
    for (char c : text) {
        // The quoted characters are all ASCII, so bytes of multi-byte characters pass unchanged.
        // "a.b-c" becomes "a\.b\-c".
        if (std::string_view("\\^$.|?*+()[]{}/-#").find(c) != std::string_view::npos) out += '\\';
        out += c;
    }
    return out;
}

}  // namespace vq
