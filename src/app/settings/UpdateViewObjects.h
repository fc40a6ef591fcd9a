/*
 * Passes finished view records to QML. The getters read straight from the stored record, and set()
 * swaps that record as a whole before signalling, so bindings never see fields of two different
 * states mixed. One signal serves all the properties of an object: a change in a single field
 * makes QML read the others again too.
 */
#pragma once
// The update section's and the update banner's views (UpdateViews.h) as QML reads them: one small
// object each, owned by the update model, with a typed property per field so the screens' reads
// are checked by qmllint. They only carry what the view functions worked out; each takes a whole
// view at once and signals `changed` only when it differs. Main thread only.

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>

#include "app/settings/UpdateViews.h"

namespace vq::app {

// Takes its parent through the inherited QObject constructor. The update model holds it as a
// member and is also its parent; members are destroyed before the QObject base, so it has left the
// child list by the time the base deletes its children.
class UpdateSection : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The update model makes its views")
    Q_PROPERTY(QString indicator READ indicator NOTIFY changed)
    Q_PROPERTY(QString tone READ tone NOTIFY changed)
    Q_PROPERTY(bool glowing READ glowing NOTIFY changed)
    Q_PROPERTY(QString statusText READ statusText NOTIFY changed)
    Q_PROPERTY(bool statusBold READ statusBold NOTIFY changed)
    Q_PROPERTY(QString detail READ detail NOTIFY changed)
    Q_PROPERTY(bool showProgress READ showProgress NOTIFY changed)
    Q_PROPERTY(double fraction READ fraction NOTIFY changed)
    Q_PROPERTY(QString percentText READ percentText NOTIFY changed)
    Q_PROPERTY(QString figuresText READ figuresText NOTIFY changed)
    Q_PROPERTY(bool showInstall READ showInstall NOTIFY changed)
    Q_PROPERTY(bool showRestart READ showRestart NOTIFY changed)
public:
    using QObject::QObject;
    void set(settings::UpdateSectionView view);
    // Refers to the live record: the next set() that brings a different view changes what the
    // reference shows.
    const settings::UpdateSectionView& view() const { return v_; }
    // "dot", or "spinner" while checking or preparing an update.
    QString indicator() const { return v_.indicator; }
    // The name of a tone, not a colour value: "textMuted", "success", "accent" or "danger".
    QString tone() const { return v_.tone; }
    bool glowing() const { return v_.glowing; }
    QString statusText() const { return v_.statusText; }
    bool statusBold() const { return v_.statusBold; }
    QString detail() const { return v_.detail; }
    bool showProgress() const { return v_.showProgress; }
    // Filled while downloading, as is percentText; in other states it holds the record's default.
    double fraction() const { return v_.fraction; }
    QString percentText() const { return v_.percentText; }
    // Can be empty during a download: it needs a known total size.
    QString figuresText() const { return v_.figuresText; }
    // Belongs to the available state and showRestart to the ready state, so the two are not true
    // together.
    bool showInstall() const { return v_.showInstall; }
    bool showRestart() const { return v_.showRestart; }
Q_SIGNALS:
    void changed();

private:
    settings::UpdateSectionView v_;
};

class UpdateBanner : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The update model makes its views")
    Q_PROPERTY(QString card READ card NOTIFY changed)
    Q_PROPERTY(QString tone READ tone NOTIFY changed)
    Q_PROPERTY(QString icon READ icon NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString subtitle READ subtitle NOTIFY changed)
    Q_PROPERTY(QString action READ action NOTIFY changed)
    Q_PROPERTY(bool dismissable READ dismissable NOTIFY changed)
    Q_PROPERTY(double fraction READ fraction NOTIFY changed)
    Q_PROPERTY(QString percentText READ percentText NOTIFY changed)
    Q_PROPERTY(QString sizeText READ sizeText NOTIFY changed)
    Q_PROPERTY(QString speedText READ speedText NOTIFY changed)
public:
    using QObject::QObject;
    void set(settings::UpdateBannerView view);
    const settings::UpdateBannerView& view() const { return v_; }
    // Selects the layout: "notice" or "download". In the idle and checking states it keeps the
    // record's default.
    QString card() const { return v_.card; }
    QString tone() const { return v_.tone; }
    // A single character, empty while the update is being prepared.
    QString icon() const { return v_.icon; }
    QString title() const { return v_.title; }
    QString subtitle() const { return v_.subtitle; }
    // "update", "restart" or "retry"; empty when the notice has no button to offer.
    QString action() const { return v_.action; }
    bool dismissable() const { return v_.dismissable; }
    double fraction() const { return v_.fraction; }
    QString percentText() const { return v_.percentText; }
    // Set apart from speedText: either can be empty while the other has a value.
    QString sizeText() const { return v_.sizeText; }
    QString speedText() const { return v_.speedText; }
Q_SIGNALS:
    void changed();

private:
    settings::UpdateBannerView v_;
};

}  // namespace vq::app
