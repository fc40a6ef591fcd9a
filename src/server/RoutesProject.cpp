// The project set-up routes that need no tool component: exclude patterns and query synonyms.

#include "core/model/Project.h"
#include "core/settings/AppSettings.h"
#include "search/SynonymManager.h"
#include "server/ExcludePatternPresets.h"
#include "server/RouteArguments.h"
#include "server/RouteHandlers.h"

namespace vq::routes {
namespace {

using ordered_json = nlohmann::ordered_json;

// The list starts as an explicit array because a default-constructed JSON value is null: with no
// items the reply then holds [] and not null.
ordered_json stringArray(const std::vector<std::string>& items) {
    ordered_json list = ordered_json::array();
    for (const auto& s : items) list.push_back(s);
    return list;
}

// Starts as an explicit object for the same reason, so an empty map is written as {}. The keys
// keep the order in which the map yields them, since ordered_json preserves insertion order.
ordered_json synonymObject(const SynonymMap& map) {
    ordered_json o = ordered_json::object();
    for (const auto& [pattern, terms] : map) o[pattern] = stringArray(terms);
    return o;
}

}  // namespace

// Only "list" is answered here, from the saved settings. The three changing actions go to the
// onUpdateExcludePatterns callback, and the list it returns is what the reply shows as current.
RouteResult manageExcludePatterns(const RouteCall& call) {
    const RouteArguments args(call.body);
    // A request without an action only reads, so a caller has to name a change explicitly.
    const std::string action = args.string("action").value_or("list");
    const std::vector<std::string> patterns = args.strings("patterns").value_or(std::vector<std::string>{});
    if (action == "list") {
        std::vector<std::string> current;
        // The settings are loaded anew for each call, and the callback is not involved, so "list"
        // also answers on a server where changing patterns is not configured.
        const AppSettings settings = AppSettings::load();
        for (const auto& p : settings.projects) {
            // The paths are compared as exact text. A project that the settings do not hold leaves
            // `current` empty, and the reply then shows no current patterns and no active preset.
            if (p.path == call.components.projectPath) {
                current = p.excludePatterns;
                break;
            }
        }
        ordered_json presets = ordered_json::array();
        for (const auto& preset : excludePatternPresets()) {
            const bool active = std::find(current.begin(), current.end(), preset.pattern) != current.end();
            // "active" goes out as the text "true" or "false", not as a JSON boolean, so clients
            // have to compare strings.
            presets.push_back(ordered_json{{"name", std::string(preset.displayName)},
                                           {"pattern", std::string(preset.pattern)},
                                           {"category", std::string(preset.category)},
                                           {"active", active ? "true" : "false"}});
        }
        return {jsonReply(ordered_json{{"current_patterns", stringArray(current)},
                                       {"available_presets", std::move(presets)},
                                       {"default_patterns", stringArray(defaultExcludePatterns())}}),
                std::nullopt};
    }
    // This comes before the action is checked, so without the callback even an unknown action is
    // answered 501 and not 400.
    if (!call.components.onUpdateExcludePatterns)
        throw RouteError::unavailable("Exclude patterns management not configured for this project");
    // Unknown actions stop here, so the callback receives one of three known names, and the
    // message below can take whatever is neither a reset nor an add for a removal.
    if (action != "add" && action != "remove" && action != "reset_defaults")
        throw RouteError::badRequest("Invalid action: " + action +
                                     ". Use 'list', 'add', 'remove', or 'reset_defaults'");
    // A reset ignores the patterns; the other two actions would have nothing to do without them.
    if (action != "reset_defaults" && patterns.empty())
        throw RouteError::badRequest("Missing 'patterns' parameter for '" + action + "' action");
    const std::vector<std::string> updated = call.components.onUpdateExcludePatterns(action, patterns);
    // The count is that of the patterns in the request: three of them give "Added 3 pattern(s)",
    // whatever the updated list holds. The parentheses around the inner choice are needed because
    // + binds tighter than ?:.
    const std::string message = action == "reset_defaults"
                                    ? std::string("Reset to default exclude patterns. Reindex triggered.")
                                    : (action == "add" ? "Added " : "Removed ") + std::to_string(patterns.size()) +
                                          " pattern(s). Reindex triggered.";
    return {
        jsonReply(ordered_json{
            {"success", true}, {"action", action}, {"current_patterns", stringArray(updated)}, {"message", message}}),
        std::nullopt};
}

// Each change is followed by a fresh read of the user synonyms, so the reply shows the manager's
// state after the edit and not just an echo of the request.
RouteResult manageSynonyms(const RouteCall& call) {
    // Falls back to the shared manager when the server was given none. The search across projects
    // chooses in the same way, so both work on the same synonyms.
    SynonymManager& synonyms = call.components.synonyms ? *call.components.synonyms : SynonymManager::shared();
    const RouteArguments args(call.body);
    const std::string action = args.string("action").value_or("list");
    // Both arguments are read before the action is known: "add" uses the map from pattern to
    // terms, "remove" only the list of patterns.
    const SynonymMap requested = args.stringLists("synonyms").value_or(SynonymMap{});
    const std::vector<std::string> patterns = args.strings("patterns").value_or(std::vector<std::string>{});
    if (action == "list") {
        const SynonymMap user = synonyms.userSynonyms();
        // The built-in synonyms are reported by number only; the user's own are listed in full.
        const std::size_t base = SynonymManager::defaultSynonyms().size();
        return {jsonReply(ordered_json{{"base_synonyms_count", base},
                                       {"user_synonyms", synonymObject(user)},
                                       {"message", "Base: " + std::to_string(base) + " patterns (built-in). User: " +
                                                       std::to_string(user.size()) + " patterns (editable)."}}),
                std::nullopt};
    }
    if (action == "add") {
        // An absent map and an empty one look the same here, and both are refused before the
        // manager is touched.
        if (requested.empty())
            throw RouteError::badRequest(
                "Missing 'synonyms' parameter. Expected: {\"synonyms\": {\"pattern\": [\"term1\", \"term2\"]}}");
        synonyms.addSynonyms(requested);
        return {
            jsonReply(ordered_json{{"success", true},
                                   {"action", "add"},
                                   {"added", synonymObject(requested)},
                                   {"user_synonyms", synonymObject(synonyms.userSynonyms())},
                                   {"message", "Added " + std::to_string(requested.size()) + " synonym pattern(s)."}}),
            std::nullopt};
    }
    if (action == "remove") {
        if (patterns.empty())
            throw RouteError::badRequest("Missing 'patterns' parameter. Expected: {\"patterns\": [\"pattern1\"]}");
        synonyms.removeSynonyms(patterns);
        return {
            jsonReply(ordered_json{{"success", true},
                                   {"action", "remove"},
                                   {"removed", stringArray(patterns)},
                                   {"user_synonyms", synonymObject(synonyms.userSynonyms())},
                                   {"message", "Removed " + std::to_string(patterns.size()) + " synonym pattern(s)."}}),
            std::nullopt};
    }
    // Each known action has returned by now, so what arrives here is an unknown one.
    throw RouteError::badRequest("Invalid action: " + action + ". Use 'list', 'add', or 'remove'.");
}

}  // namespace vq::routes
