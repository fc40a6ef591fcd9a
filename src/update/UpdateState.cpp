/*
 * Turns the kind of an update state into its name and into a yes or no on whether an update is at
 * hand.
 */
#include "update/UpdateState.h"

namespace vq::update {

// The switch has no default, so compilers can warn when a new kind is left out; the final return
// covers values outside the enumeration.
std::string_view UpdateState::name() const {
    switch (kind_) {
        case Kind::available:
            return "available";
        case Kind::downloading:
            return "downloading";
        case Kind::readyToInstall:
            return "readyToInstall";
        case Kind::error:
            return "error";
        case Kind::idle:
            return "idle";
        case Kind::checking:
            return "checking";
        case Kind::extracting:
            return "extracting";
    }
    return "idle";
}

// An update counts from the offer through to readiness; an error counts as none, even if one was
// found before it.
bool isUpdateAvailable(const UpdateState& state) {
    switch (state.kind()) {
        case UpdateState::Kind::available:
        case UpdateState::Kind::downloading:
        case UpdateState::Kind::readyToInstall:
        case UpdateState::Kind::extracting:
            return true;
        case UpdateState::Kind::idle:
        case UpdateState::Kind::checking:
        case UpdateState::Kind::error:
            return false;
    }
    return false;
}

}  // namespace vq::update
