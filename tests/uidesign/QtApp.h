#pragma once
// One QGuiApplication per test process, offscreen with the software scene graph, with the
// design fonts registered.

class QGuiApplication;

namespace vqtest {

QGuiApplication& qtApp();

}  // namespace vqtest
