/*
 * Turns numbers, times and operation states into the texts, colours and maps that small status
 * views show. The free functions do the formatting in 64-bit integers and Qt strings, while the
 * FormatObject methods are thin adapters for QML: they take doubles and variants, bring them into
 * range and pass them on. An operation state goes through toastForOperation to an optional toast
 * and from there through toastMap to a flat map. Nothing here keeps state between calls.
 */
#include "ui/design/Formatting.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>

#include "core/state/MetricsStore.h"
#include "ui/design/Palette.h"

namespace vq::ui {
namespace {

// Multiplies the alpha the colour already has rather than setting it: a colour at alpha 0.5 with
// opacity 0.08 ends at 0.04.
QColor withOpacity(QColor c, double opacity) {
    c.setAlphaF(float(c.alphaF() * opacity));
    return c;
}

// QML numbers arrive as doubles, and casting one outside the int64 range is undefined behaviour,
// so NaN becomes 0 and large values saturate. The bound 9.2e18 lies a little below the real limit
// of about 9.223e18. The final cast drops the fraction: 2.9 gives 2, -2.9 gives -2.
std::int64_t toInt64(double n) {
    if (std::isnan(n)) return 0;
    if (n >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
    if (n <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(n);
}

}  // namespace

QString formatInteger(std::int64_t n) { return QString::number(static_cast<qlonglong>(n)); }

QString formatByteCount(std::int64_t bytes) {
    if (bytes == 0) return QStringLiteral("Zero KB");
    if (bytes == 1) return QStringLiteral("1 byte");
    if (bytes < 1000 && bytes > -1000) return formatInteger(bytes) + QStringLiteral(" bytes");
    // The magnitude is taken as a double, since the lowest int64 has no positive counterpart to
    // take it in integers.
    const double value = static_cast<double>(bytes);
    struct Unit {
        double size;
        const char* name;
        int decimals;
    };
    // Must stay ordered from largest to smallest: the loop takes the first unit the magnitude
    // reaches. 1500000 skips PB, TB and GB and gives "1.5 MB"; -1500000 gives "-1.5 MB".
    static constexpr Unit units[] = {{1e15, "PB", 2}, {1e12, "TB", 2}, {1e9, "GB", 2}, {1e6, "MB", 1}, {1e3, "KB", 0}};
    for (const Unit& u : units) {
        if (std::abs(value) < u.size) continue;
        // Zeros may be removed only behind a decimal point. Kilobytes are printed without one, so
        // "100" keeps its zeros, while "2.00" loses both and then the bare point.
        QString number = QString::number(value / u.size, 'f', u.decimals);
        // Trailing zeros of the fraction are not written: "2 GB", "1.5 GB".
        if (number.contains(QLatin1Char('.'))) {
            while (number.endsWith(QLatin1Char('0'))) number.chop(1);
            if (number.endsWith(QLatin1Char('.'))) number.chop(1);
        }
        return number + QLatin1Char(' ') + QLatin1String(u.name);
    }
    return formatInteger(bytes) + QStringLiteral(" bytes");
}

QString formatElapsed(std::chrono::system_clock::time_point since, std::chrono::system_clock::time_point now) {
    // Whole seconds, the fraction dropped; a negative span is raised to 0.
    const auto seconds =
        std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(now - since).count());
    struct Unit {
        std::int64_t seconds;
        const char* one;
        const char* many;
    };
    // Largest first, each entry followed by the unit its remainder is given in. Months count as 30
    // days and years as 365, not by the calendar.
    static constexpr Unit units[] = {{86400 * 365, "year", "years"}, {86400 * 30, "month", "months"},
                                     {86400 * 7, "week", "weeks"},   {86400, "day", "days"},
                                     {3600, "hour", "hours"},        {60, "minute", "minutes"},
                                     {1, "second", "seconds"}};
    const auto part = [](std::int64_t n, const Unit& u) {
        return formatInteger(n) + QLatin1Char(' ') + QLatin1String(n == 1 ? u.one : u.many);
    };
    for (std::size_t i = 0; i < std::size(units); ++i) {
        const std::int64_t n = seconds / units[i].seconds;
        if (n == 0) continue;
        QString text = part(n, units[i]);
        if (i + 1 < std::size(units)) {
            // Only the next smaller unit is looked at, and it is left out when zero. 3900 seconds
            // are 1 hour with 300 left, hence "1 hour, 5 minutes"; 3605 seconds give just "1
            // hour", as 5 seconds fill no minute.
            const std::int64_t rest = (seconds % units[i].seconds) / units[i + 1].seconds;
            if (rest > 0) text += QStringLiteral(", ") + part(rest, units[i + 1]);
        }
        return text;
    }
    // Reached when every quotient was zero, so the text is "0 seconds".
    return part(0, units[std::size(units) - 1]);
}

TagStyle tagStyle(TagVariant variant, std::int64_t port, const QString& text, const QColor& color) {
    switch (variant) {
        case TagVariant::Port:
            return {":" + formatInteger(port), palette<"accent">(), palette<"accentTint">(), palette<"accentBorder">()};
        case TagVariant::Custom:
            return {text, color, withOpacity(color, 0.08), withOpacity(color, 0.25)};
        case TagVariant::Ready:
            return {"ready", palette<"success">(), palette<"successBackground">(), palette<"successBorder">()};
        case TagVariant::Running:
            return {"running", palette<"accent">(), palette<"accentTint">(), palette<"accentBorder">()};
        case TagVariant::Indexing:
            return {"indexing", palette<"warning">(), palette<"warningBackground">(), palette<"warningBorder">()};
        case TagVariant::Error:
            return {"error", palette<"danger">(), palette<"dangerBackground">(), palette<"dangerBorder">()};
        case TagVariant::Idle:
            return {"offline", palette<"textTertiary">(), withOpacity(palette<"textTertiary">(), 0.06),
                    palette<"lineStrong">()};
        case TagVariant::Synced:
            return {"synced", palette<"success">(), palette<"successBackground">(), palette<"successBorder">()};
        case TagVariant::Live:
            return {"live", palette<"success">(), palette<"successBackground">(), palette<"successBorder">()};
        case TagVariant::Stale:
            return {"stale", palette<"warning">(), palette<"warningBackground">(), palette<"warningBorder">()};
    }
    // A value outside the enumeration gets an empty text and invalid colours; FormatObject::tag
    // replaces such numbers before calling.
    return {};
}

// A count of 0 is still a count and shows as "name (0)"; only an absent one leaves the name bare.
QString serviceIndicatorLabel(const QString& name, std::optional<std::int64_t> count) {
    if (!count) return name;
    return name + " (" + formatInteger(*count) + ")";
}

std::optional<ToastContent> toastForOperation(const OperationState& state) {
    return std::visit(
        [](const auto& s) -> std::optional<ToastContent> {
            using T = std::decay_t<decltype(s)>;
            // The branch is chosen at compile time for each alternative. The last one takes
            // whatever is not named before it, so another alternative added to the state needs its
            // own branch unless it also has title, message and recovery.
            if constexpr (std::is_same_v<T, OperationState::Idle>) {
                return std::nullopt;
            } else if constexpr (std::is_same_v<T, OperationState::Loading>) {
                return ToastContent{QString::fromStdString(s.message), {}, ToastStyle::Loading, false};
            } else if constexpr (std::is_same_v<T, OperationState::Success>) {
                return ToastContent{QString::fromStdString(s.message), {}, ToastStyle::Success, false};
            } else {
                // For an error the title is the main text and the message moves to the subtitle,
                // joined with the recovery hint if there is one. Only this toast can be dismissed.
                QString subtitle = QString::fromStdString(s.message);
                if (s.recovery) subtitle += QStringLiteral(" · ") + QString::fromStdString(*s.recovery);
                return ToastContent{QString::fromStdString(s.title), subtitle, ToastStyle::Error, true};
            }
        },
        state.value);
}

// Writes all five keys even without a toast, so a binding finds a value of the right type instead
// of undefined.
QVariantMap toastMap(const std::optional<ToastContent>& toast) {
    QVariantMap m;
    m["visible"] = toast.has_value();
    m["text"] = toast ? toast->text : QString();
    m["subtitle"] = toast ? toast->subtitle : QString();
    m["style"] = int(toast ? toast->style : ToastStyle::Info);
    m["dismissable"] = toast ? toast->dismissable : false;
    return m;
}

QString FormatObject::integer(double n) const { return formatInteger(toInt64(n)); }

QString FormatObject::tokenCount(double n) const { return QString::fromStdString(vq::formatTokenCount(toInt64(n))); }

QVariantMap FormatObject::tag(int variant, double port, const QString& text, const QColor& color) const {
    // The range check relies on Port being the first enumerator and Stale the last. Anything
    // outside is shown as Idle, with the text "offline".
    if (variant < TagVariant::Port || variant > TagVariant::Stale) variant = TagVariant::Idle;
    const TagStyle s = tagStyle(TagVariant(variant), toInt64(port), text, color);
    return {{"text", s.text}, {"textColor", s.textColor}, {"fill", s.fill}, {"outline", s.outline}};
}

QString FormatObject::serviceLabel(const QString& name, const QVariant& count) const {
    if (!count.isValid() || count.isNull()) return serviceIndicatorLabel(name, std::nullopt);
    return serviceIndicatorLabel(name, toInt64(count.toDouble()));
}

QVariantMap FormatObject::operationToast(const QString& kind, const QString& message, const QString& title,
                                         const QVariant& recovery) const {
    // Stays idle for "idle" and for any unknown kind, which yields a map with visible false.
    OperationState state = OperationState::idle();
    if (kind == "loading")
        state = OperationState::loading(message.toStdString());
    else if (kind == "success")
        state = OperationState::success(message.toStdString());
    else if (kind == "error") {
        std::optional<std::string> hint;
        // Without a usable value the hint stays absent, so no separator is added to the subtitle.
        // Title and recovery matter for "error" only.
        if (recovery.isValid() && !recovery.isNull()) hint = recovery.toString().toStdString();
        state = OperationState::error(title.toStdString(), message.toStdString(), hint);
    }
    return toastMap(toastForOperation(state));
}

}  // namespace vq::ui
