#pragma once
// The build number the About window shows after the version: worked out at every build (the
// checkout's commit count, or a packager's own number), "0" when neither is known.

namespace vq::app {

const char* applicationBuildNumber();

}  // namespace vq::app
