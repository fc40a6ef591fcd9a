/*
 * Turns filter JSON into trees of conditions and tests one condition against one payload. Parsing
 * is recursive: parseFilter reads each clause through parseList, which calls parseCondition, which
 * returns to parseFilter for a nested filter. The first failure writes its reason to `error` and
 * unwinds the whole parse, so no partly read filter gets out. On the test side, conditionHolds
 * finds the field with payloadValue and compares it through anyValue. Nothing is kept between
 * calls.
 */
#include "Filter.h"

#include "PointId.h"

#include <cctype>

namespace vqdb {
namespace {

const char* kConditionError = "data did not match any variant of untagged enum Condition";

// Floats are left out on purpose of the type check: a match value of 5 is accepted, 5.0 is refused
// as a malformed condition.
bool isMatchScalar(const Json& v) { return v.is_string() || v.is_number_integer() || v.is_boolean(); }

std::optional<Condition> parseCondition(const Json& j, std::string& error);

// A lone condition object counts as a list of one, and null adds nothing. On failure `out` may
// already hold the conditions before the bad one; parseFilter then drops the filter they belong
// to.
bool parseList(const Json& j, std::vector<Condition>& out, std::string& error) {
    if (j.is_null()) return true;
    if (j.is_object()) {
        auto c = parseCondition(j, error);
        if (!c) return false;
        out.push_back(std::move(*c));
        return true;
    }
    if (!j.is_array()) {
        error = "invalid type: expected a condition or a list of conditions";
        return false;
    }
    for (const auto& item : j) {
        auto c = parseCondition(item, error);
        if (!c) return false;
        out.push_back(std::move(*c));
    }
    return true;
}

// The shape is chosen by the first known key found, in this order: nested clauses, has_id,
// is_empty, is_null, field. So {"has_id":[1],"key":"a"} becomes a HasId condition and its "key" is
// not looked at.
std::optional<Condition> parseCondition(const Json& j, std::string& error) {
    if (!j.is_object()) {
        error = kConditionError;
        return std::nullopt;
    }
    Condition c;
    if (j.contains("must") || j.contains("should") || j.contains("must_not")) {
        // The whole object is handed on, so a clause mixed with condition keys, as in
        // {"must":[],"key":"a"}, fails there as an unknown field.
        auto f = parseFilter(j, error);
        if (!f) return std::nullopt;
        c.kind = Condition::Kind::Nested;
        c.nested = std::make_shared<Filter>(std::move(*f));
        return c;
    }
    if (auto it = j.find("has_id"); it != j.end()) {
        if (!it->is_array()) {
            error = kConditionError;
            return std::nullopt;
        }
        c.kind = Condition::Kind::HasId;
        for (const auto& v : *it) {
            auto id = parsePointId(v);
            // One bad id refuses the condition; it is not skipped, which would silently change
            // what the filter selects.
            if (!id) {
                error = "value " + dumpJson(v) +
                        " is not a valid point ID, valid values are either an unsigned integer or a UUID";
                return std::nullopt;
            }
            c.ids.push_back(id->key());
        }
        return c;
    }
    for (const char* which : {"is_empty", "is_null"}) {
        if (auto it = j.find(which); it != j.end()) {
            if (!it->is_object() || !it->contains("key") || !(*it)["key"].is_string()) {
                error = kConditionError;
                return std::nullopt;
            }
            c.kind = std::string(which) == "is_empty" ? Condition::Kind::IsEmpty : Condition::Kind::IsNull;
            c.key = (*it)["key"].get<std::string>();
            return c;
        }
    }
    auto key = j.find("key");
    if (key == j.end() || !key->is_string()) {
        error = kConditionError;
        return std::nullopt;
    }
    c.key = key->get<std::string>();
    // A null "match" counts as absent, as a null "range" does below. Inside it the first of value,
    // text, any, except wins: {"value":1,"any":[2]} matches 1 alone.
    if (auto m = j.find("match"); m != j.end() && !m->is_null()) {
        if (!m->is_object()) {
            error = kConditionError;
            return std::nullopt;
        }
        if (auto v = m->find("value"); v != m->end()) {
            if (!isMatchScalar(*v)) {
                error = kConditionError;
                return std::nullopt;
            }
            c.match = Condition::Match::Value;
            c.value = *v;
        } else if (auto t = m->find("text"); t != m->end()) {
            if (!t->is_string()) {
                error = kConditionError;
                return std::nullopt;
            }
            c.match = Condition::Match::Text;
            c.text = t->get<std::string>();
        } else if (auto a = m->find("any"); a != m->end()) {
            c.match = Condition::Match::Any;
            if (!a->is_array()) {
                error = kConditionError;
                return std::nullopt;
            }
            for (const auto& v : *a) c.values.push_back(v);
        } else if (auto e = m->find("except"); e != m->end()) {
            c.match = Condition::Match::Except;
            if (!e->is_array()) {
                error = kConditionError;
                return std::nullopt;
            }
            for (const auto& v : *e) c.values.push_back(v);
        } else {
            error = "data did not match any variant of untagged enum Match";
            return std::nullopt;
        }
    }
    if (auto r = j.find("range"); r != j.end() && !r->is_null()) {
        if (!r->is_object()) {
            error = kConditionError;
            return std::nullopt;
        }
        Range range;
        // Each name is paired with a pointer to its bound in `range`, so writing through `slot`
        // fills that bound. A missing or null bound stays unset and does not restrict:
        // {"gte":1,"lt":5} sets two of the four.
        for (auto& [name, slot] :
             {std::pair{"lt", &range.lt}, {"gt", &range.gt}, {"lte", &range.lte}, {"gte", &range.gte}}) {
            auto it = r->find(name);
            if (it == r->end() || it->is_null()) continue;
            if (!it->is_number()) {
                error = "invalid type: expected range bound to be a number";
                return std::nullopt;
            }
            *slot = it->get<double>();
        }
        // Set even when no bound was given: "range": {} passes the check below and then holds for
        // every number.
        c.range = range;
    }
    // A field condition needs a match, a range or both; with both, conditionHolds asks for the two
    // together.
    if (c.match == Condition::Match::None && !c.range) {
        error = kConditionError;
        return std::nullopt;
    }
    return c;
}

// Types must agree, with no conversion: the string "1", true and 1.0 all differ from the integer
// 1. A wanted value of another type, such as a float or null in an "any" list, equals nothing.
bool scalarEquals(const Json& stored, const Json& wanted) {
    if (wanted.is_string())
        return stored.is_string() && stored.get_ref<const std::string&>() == wanted.get_ref<const std::string&>();
    if (wanted.is_boolean()) return stored.is_boolean() && stored.get<bool>() == wanted.get<bool>();
    if (wanted.is_number_integer()) {
        if (!stored.is_number_integer()) return false;
        if (stored.is_number_unsigned() || wanted.is_number_unsigned()) {
            // Signed and unsigned integers meet here, so signs are compared first. Read as
            // unsigned, -1 would equal 18446744073709551615; sNeg is true and wNeg false, so the
            // answer is false. Two values that are not negative are compared as uint64_t, which
            // also holds above the int64_t maximum.
            const bool sNeg = stored.is_number_integer() && !stored.is_number_unsigned() && stored.get<int64_t>() < 0;
            const bool wNeg = !wanted.is_number_unsigned() && wanted.get<int64_t>() < 0;
            if (sNeg || wNeg) return sNeg == wNeg && stored.get<int64_t>() == wanted.get<int64_t>();
            return stored.get<uint64_t>() == wanted.get<uint64_t>();
        }
        return stored.get<int64_t>() == wanted.get<int64_t>();
    }
    return false;
}

// An array holds when one of its items does, so an empty array never holds. Only one level is
// opened: an array inside the array goes to `pred` whole.
template <typename Pred>
bool anyValue(const Json& v, Pred pred) {
    if (v.is_array()) {
        for (const auto& item : v) {
            if (pred(item)) return true;
        }
        return false;
    }
    return pred(v);
}

// Terms are case-sensitive, may come in any order and may overlap: "red car" holds for "scarred".
// A query that is empty or all spaces holds for every text.
bool textHolds(const std::string& text, const std::string& query) {
    // Without a full-text index every whitespace-separated term must occur as a substring.
    size_t i = 0;
    while (i < query.size()) {
        while (i < query.size() && std::isspace(static_cast<unsigned char>(query[i]))) ++i;
        size_t start = i;
        while (i < query.size() && !std::isspace(static_cast<unsigned char>(query[i]))) ++i;
        if (i > start && text.find(query.data() + start, 0, i - start) == std::string::npos) return false;
    }
    return true;
}

}  // namespace

// Null gives an empty filter, not an error. An unknown key refuses the filter, since ignoring it
// would answer with points the client meant to exclude.
std::optional<Filter> parseFilter(const Json& value, std::string& error) {
    Filter f;
    if (value.is_null()) return f;
    if (!value.is_object()) {
        error = "invalid type: expected struct Filter";
        return std::nullopt;
    }
    for (auto it = value.begin(); it != value.end(); ++it) {
        const std::string& k = it.key();
        if (k == "must") {
            if (!parseList(*it, f.must, error)) return std::nullopt;
        } else if (k == "should") {
            if (!parseList(*it, f.should, error)) return std::nullopt;
        } else if (k == "must_not") {
            if (!parseList(*it, f.mustNot, error)) return std::nullopt;
        } else {
            error = "unknown field `" + k + "`, expected one of `should`, `min_should`, `must`, `must_not`";
            return std::nullopt;
        }
    }
    return f;
}

// "a.b" is read as member b of object a; a member literally named "a.b" is not found. Arrays are
// not entered, so a path through one gives nullptr. The pointer leads into `payload` and lives no
// longer than it. A stored null gives a pointer to that null, which is how IsNull tells it from an
// absent key.
const Json* payloadValue(const Json& payload, const std::string& key) {
    const Json* cur = &payload;
    size_t start = 0;
    for (;;) {
        size_t dot = key.find('.', start);
        std::string part = key.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        if (!cur->is_object()) return nullptr;
        auto it = cur->find(part);
        if (it == cur->end()) return nullptr;
        cur = &*it;
        if (dot == std::string::npos) return cur;
        start = dot + 1;
    }
}

bool conditionHolds(const Condition& c, const Json& payload) {
    const Json* v = payloadValue(payload, c.key);
    switch (c.kind) {
        case Condition::Kind::IsEmpty:
            // Absent, null and [] count as empty; "" and {} do not.
            return v == nullptr || v->is_null() || (v->is_array() && v->empty());
        case Condition::Kind::IsNull:
            return v != nullptr && v->is_null();
        case Condition::Kind::HasId:
        // These two need more than a payload, so the false here is no verdict: the caller has to
        // evaluate them itself.
        case Condition::Kind::Nested:
            return false;
        case Condition::Kind::Field:
            break;
    }
    // An absent field equals none of the excluded values, so a plain except holds. With a range
    // added it fails, as there is no number to test.
    if (v == nullptr) return c.match == Condition::Match::Except && !c.range;
    bool ok = true;
    switch (c.match) {
        case Condition::Match::None:
            break;
        case Condition::Match::Value:
            ok = anyValue(*v, [&](const Json& x) { return scalarEquals(x, c.value); });
            break;
        case Condition::Match::Text:
            ok = anyValue(
                *v, [&](const Json& x) { return x.is_string() && textHolds(x.get_ref<const std::string&>(), c.text); });
            break;
        case Condition::Match::Any:
            ok = anyValue(*v, [&](const Json& x) {
                for (const auto& w : c.values) {
                    if (scalarEquals(x, w)) return true;
                }
                return false;
            });
            break;
        case Condition::Match::Except:
            // The negation covers the whole array: [1,2] fails except [2] because one item is
            // listed, while an empty array passes.
            ok = !anyValue(*v, [&](const Json& x) {
                for (const auto& w : c.values) {
                    if (scalarEquals(x, w)) return true;
                }
                return false;
            });
            break;
    }
    if (ok && c.range) {
        const Range& r = *c.range;
        // One item must meet all bounds at once: [1,10] fails gt 3 with lt 5, though 10 meets the
        // first and 1 the second. The match above is tested apart, so another item may have
        // satisfied it.
        ok = anyValue(*v, [&](const Json& x) {
            if (!x.is_number()) return false;
            const double d = x.get<double>();
            return (!r.lt || d < *r.lt) && (!r.gt || d > *r.gt) && (!r.lte || d <= *r.lte) && (!r.gte || d >= *r.gte);
        });
    }
    return ok;
}

}  // namespace vqdb
