// Developer verbs of the core records and settings.

#include <iostream>

#include "DevVerb.h"
#include "core/model/RAGChunk.h"
#include "core/settings/AppSettings.h"

// Each verb file keeps its names in a namespace of its own: the files are compiled in batches.
namespace verbs_core {
namespace {

int chunkId(const vqdev::Args& args) {
    if (args.size() != 4) return vqdev::usageError("chunk-id needs FILE SYMBOL LINE INDEX");
    int line = 0, index = 0;
    if (!vqdev::parseInteger(args[2], line) || !vqdev::parseInteger(args[3], index))
        return vqdev::usageError("LINE and INDEX must be integers");
    std::cout << vq::RAGChunk::makeChunkId(args[0], args[1], line, index).string() << "\n";
    return 0;
}

int settings(const vqdev::Args& args) {
    if (!args.empty()) return vqdev::usageError("settings takes no arguments");
    std::cout << vq::AppSettings::load().toJson().dump(2) << "\n";
    return 0;
}

int derivePortVerb(const vqdev::Args& args) {
    if (args.size() != 1) return vqdev::usageError("derive-port needs PATH");
    std::cout << vq::Project::derivePort(args[0], vq::AppSettings::load().projects) << "\n";
    return 0;
}

const vqdev::Registrar derivePortRegistrar{
    "derive-port", "PATH", "print the port derived for PATH against the registered projects", derivePortVerb};
const vqdev::Registrar settingsVerb{"settings", "", "load ~/.velquarion/config.json (with its migration) and print it",
                                    settings};
const vqdev::Registrar chunkIdVerb{"chunk-id", "FILE SYMBOL LINE INDEX", "print the deterministic chunk id", chunkId};

}  // namespace
}  // namespace verbs_core
