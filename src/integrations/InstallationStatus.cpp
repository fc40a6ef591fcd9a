/*
 * Maps each status kind to the fixed word that the screens bind to.
 */
#include "integrations/InstallationStatus.h"

namespace vq::integrations {

const char* statusName(InstallationStatus::Kind kind) {
    switch (kind) {
        case InstallationStatus::Kind::error:
            return "error";
        case InstallationStatus::Kind::checking:
            return "checking";
        case InstallationStatus::Kind::notInstalled:
            return "notInstalled";
        case InstallationStatus::Kind::installed:
            return "installed";
        case InstallationStatus::Kind::installing:
            return "installing";
    }
    // Only a value outside the enumeration gets here; having no default case lets compilers warn
    // about an unhandled kind.
    return "checking";
}

}  // namespace vq::integrations
