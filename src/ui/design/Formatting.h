#pragma once
// Texts and colours the small status views derive from their values: integers in plain decimal
// (QML's locale formatting would group digits), tag texts and colours, the service-indicator
// label and the toast an operation state turns into. Free functions: any thread.
// The QML singleton `Format` and the enum types: main thread.

#include <QtQml/qqmlregistration.h>
#include <QColor>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <chrono>
#include <cstdint>
#include <optional>

#include "core/state/ProjectRuntimeState.h"

namespace vq::ui {

// "1234567", "-5": decimal digits with a sign, never grouped.
QString formatInteger(std::int64_t n);

namespace TagVariantNs {
Q_NAMESPACE
QML_NAMED_ELEMENT(TagVariant)
enum Kind { Port, Custom, Ready, Running, Indexing, Error, Idle, Synced, Live, Stale };
Q_ENUM_NS(Kind)
}  // namespace TagVariantNs
using TagVariant = TagVariantNs::Kind;

struct TagStyle {
    QString text;  // before upper-casing, which the view does
    QColor textColor;
    QColor fill;
    QColor outline;
};
// `port` is read for Port only, `text` and `color` for Custom only.
TagStyle tagStyle(TagVariant variant, std::int64_t port = 0, const QString& text = {}, const QColor& color = {});

// A size in bytes as file sizes are written: decimal units, "Zero KB", "532 bytes", "12 KB",
// "1.5 MB", "2.34 GB" (kilobytes whole, megabytes with one decimal, larger with two).
QString formatByteCount(std::int64_t bytes);
// The time between two moments in its two largest units, as a relative date reads: "5 seconds",
// "3 minutes", "1 hour, 5 minutes", "2 days, 4 hours". A moment in the future counts as none.
QString formatElapsed(std::chrono::system_clock::time_point since, std::chrono::system_clock::time_point now);

// "name" without a count, "name (count)" with one.
QString serviceIndicatorLabel(const QString& name, std::optional<std::int64_t> count);

namespace ToastStyleNs {
Q_NAMESPACE
QML_NAMED_ELEMENT(ToastStyle)
enum Kind { Loading, Success, Error, Info };
Q_ENUM_NS(Kind)
}  // namespace ToastStyleNs
using ToastStyle = ToastStyleNs::Kind;

struct ToastContent {
    QString text;
    QString subtitle;  // empty: no subtitle row
    ToastStyle style = ToastStyle::Info;
    bool dismissable = false;
};
// The toast the operation overlay shows for a state; nothing while idle.
std::optional<ToastContent> toastForOperation(const OperationState& state);
// The same as the map the QML overlay reads: visible, text, subtitle, style, dismissable.
QVariantMap toastMap(const std::optional<ToastContent>& toast);

namespace AlertVariantNs {
Q_NAMESPACE
QML_NAMED_ELEMENT(AlertVariant)
enum Kind { Info, Warning, Error, Success };
Q_ENUM_NS(Kind)
}  // namespace AlertVariantNs

class FormatObject : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(Format)
    QML_SINGLETON
public:
    using QObject::QObject;
    Q_INVOKABLE QString integer(double n) const;
    Q_INVOKABLE QString tokenCount(double n) const;
    // Map with text, textColor, fill and outline.
    Q_INVOKABLE QVariantMap tag(int variant, double port = 0, const QString& text = {}, const QColor& color = {}) const;
    // `count` undefined or null: no count.
    Q_INVOKABLE QString serviceLabel(const QString& name, const QVariant& count) const;
    // Builds the operation state ("idle", "loading", "success", "error"; `recovery` undefined for
    // none) and returns its toast map; used by screens that hold the state as plain values.
    Q_INVOKABLE QVariantMap operationToast(const QString& kind, const QString& message, const QString& title = {},
                                           const QVariant& recovery = {}) const;
};

}  // namespace vq::ui
