#pragma once
// The dashboard's figures as QML reads them: one small object per card, owned by the dashboard's
// model, with a typed property per figure so the screens' reads are checked by qmllint and a
// misspelt name fails the build instead of showing nothing. The rules that work the figures out
// stay in DashboardFigures.h; these only carry the results. Each object takes a whole set of
// values at once and signals `changed` only when one of them differs. Main thread only.

#include <QtQml/qqmlregistration.h>
#include <QList>
#include <QObject>
#include <QString>

#include "app/menubar/MenuBarLists.h"

namespace vq::app {

// Tokens saved and calls per minute for the scope shown (one project, else all of them).
class DashboardActivity : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The dashboard's model makes its figures")
    Q_PROPERTY(QString tokensText READ tokensText NOTIFY changed)
    Q_PROPERTY(QString savedLine READ savedLine NOTIFY changed)
    Q_PROPERTY(double peak READ peak NOTIFY changed)
    Q_PROPERTY(QList<qreal> buckets READ buckets NOTIFY changed)  // calls per minute, oldest first
public:
    struct Values {
        QString tokensText, savedLine;
        double peak = 0;
        QList<qreal> buckets;
        friend bool operator==(const Values&, const Values&) = default;
    };
    using QObject::QObject;
    void set(Values values);
    const Values& values() const { return v_; }
    QString tokensText() const { return v_.tokensText; }
    QString savedLine() const { return v_.savedLine; }
    double peak() const { return v_.peak; }
    QList<qreal> buckets() const { return v_.buckets; }
Q_SIGNALS:
    void changed();

private:
    Values v_;
};

// The sums over every project.
class DashboardOverview : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The dashboard's model makes its figures")
    Q_PROPERTY(QString indexedText READ indexedText NOTIFY changed)
    Q_PROPERTY(QString files READ files NOTIFY changed)
    Q_PROPERTY(QString chunks READ chunks NOTIFY changed)
    Q_PROPERTY(QString projects READ projects NOTIFY changed)
    Q_PROPERTY(QString calls READ calls NOTIFY changed)
public:
    struct Values {
        QString indexedText, files, chunks, projects, calls;
        friend bool operator==(const Values&, const Values&) = default;
    };
    using QObject::QObject;
    void set(Values values);
    const Values& values() const { return v_; }
    QString indexedText() const { return v_.indexedText; }
    QString files() const { return v_.files; }
    QString chunks() const { return v_.chunks; }
    QString projects() const { return v_.projects; }
    QString calls() const { return v_.calls; }
Q_SIGNALS:
    void changed();

private:
    Values v_;
};

// The project the detail area shows; all empty while it shows none.
class DashboardDetail : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The dashboard's model makes its figures")
    Q_PROPERTY(QString name READ name NOTIFY changed)
    Q_PROPERTY(QString path READ path NOTIFY changed)
    Q_PROPERTY(bool serverRunning READ serverRunning NOTIFY changed)
    Q_PROPERTY(QString files READ files NOTIFY changed)
    Q_PROPERTY(QString chunks READ chunks NOTIFY changed)
    Q_PROPERTY(QString indexSize READ indexSize NOTIFY changed)
    Q_PROPERTY(QString calls READ calls NOTIFY changed)
public:
    struct Values {
        QString name, path;
        bool serverRunning = false;
        QString files, chunks, indexSize, calls;
        friend bool operator==(const Values&, const Values&) = default;
    };
    using QObject::QObject;
    void set(Values values);
    const Values& values() const { return v_; }
    QString name() const { return v_.name; }
    QString path() const { return v_.path; }
    bool serverRunning() const { return v_.serverRunning; }
    QString files() const { return v_.files; }
    QString chunks() const { return v_.chunks; }
    QString indexSize() const { return v_.indexSize; }
    QString calls() const { return v_.calls; }
Q_SIGNALS:
    void changed();

private:
    Values v_;
};

// The running index of the project shown: its name, the bar, the file counts, the time left and
// the pipeline's steps.
class DashboardIndexing : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The dashboard's model makes its figures")
    Q_PROPERTY(QString name READ name NOTIFY changed)
    Q_PROPERTY(double fraction READ fraction NOTIFY changed)
    Q_PROPERTY(QString files READ files NOTIFY changed)
    Q_PROPERTY(QString eta READ eta NOTIFY changed)
    Q_PROPERTY(vq::app::PipelineListModel* steps READ steps CONSTANT)
public:
    struct Values {
        QString name;
        double fraction = 0;
        QString files, eta;
        friend bool operator==(const Values&, const Values&) = default;
    };
    using QObject::QObject;
    void set(Values values, const std::vector<PipelineStep>& steps);
    const Values& values() const { return v_; }
    QString name() const { return v_.name; }
    double fraction() const { return v_.fraction; }
    QString files() const { return v_.files; }
    QString eta() const { return v_.eta; }
    PipelineListModel* steps() { return &steps_; }
Q_SIGNALS:
    void changed();

private:
    Values v_;
    PipelineListModel steps_{this};
};

// The operation card's content: what the design's operation overlay shows (`style` is a
// ToastStyle); not visible while no operation runs.
class DashboardToast : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The dashboard's model makes its figures")
    Q_PROPERTY(bool visible READ visible NOTIFY changed)
    Q_PROPERTY(QString text READ text NOTIFY changed)
    Q_PROPERTY(QString subtitle READ subtitle NOTIFY changed)
    Q_PROPERTY(int style READ style NOTIFY changed)
    Q_PROPERTY(bool dismissable READ dismissable NOTIFY changed)
public:
    struct Values {
        bool visible = false;
        QString text, subtitle;
        int style = 0;
        bool dismissable = false;
        friend bool operator==(const Values&, const Values&) = default;
    };
    using QObject::QObject;
    void set(Values values);
    const Values& values() const { return v_; }
    bool visible() const { return v_.visible; }
    QString text() const { return v_.text; }
    QString subtitle() const { return v_.subtitle; }
    int style() const { return v_.style; }
    bool dismissable() const { return v_.dismissable; }
Q_SIGNALS:
    void changed();

private:
    Values v_;
};

}  // namespace vq::app
