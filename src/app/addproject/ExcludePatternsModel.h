#pragma once
// The model of the exclude-pattern editor of one project: the pattern list as rows (each marked
// built-in or not, and whether a divider follows it), the presets as rows (each marked added or
// not), the entry field's text and the editor's rules (ExcludePatternEditor). It stores nothing:
// save() hands the project with the edited list to the host's save action, cancel() calls the
// host's cancel action. A fresh model is made for each editor window. Main thread only.

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>

#include <functional>

#include "app/KeyedListModel.h"
#include "app/addproject/ExcludePatternEditor.h"

namespace vq::app {

class ExcludePatternsModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the application for each exclude-pattern editor")
    // Rows: pattern, builtIn, divider (a divider follows the row).
    Q_PROPERTY(vq::app::KeyedListModel* patterns READ patterns CONSTANT)
    // Rows: name, pattern, added.
    Q_PROPERTY(vq::app::KeyedListModel* presets READ presets CONSTANT)
    Q_PROPERTY(QString newPattern READ newPattern WRITE setNewPattern NOTIFY changed)
    Q_PROPERTY(bool canAdd READ canAdd NOTIFY changed)
    Q_PROPERTY(bool canSave READ canSave NOTIFY changed)
    Q_PROPERTY(bool empty READ empty NOTIFY changed)
    Q_PROPERTY(QString countText READ countText NOTIFY changed)

public:
    struct Host {
        std::function<void(const Project& edited)> save;
        std::function<void()> cancel;
    };
    ExcludePatternsModel(Project project, Host host, QObject* parent = nullptr);

    KeyedListModel* patterns() { return &patternRows_; }
    KeyedListModel* presets() { return &presetRows_; }
    QString newPattern() const { return QString::fromStdString(editor_.newPattern()); }
    void setNewPattern(const QString& text);
    bool canAdd() const { return editor_.canAdd(); }
    bool canSave() const { return editor_.canSave(); }
    bool empty() const { return editor_.patterns().empty(); }
    QString countText() const { return QString::fromStdString(patternCountText(editor_.patterns().size())); }
    const ExcludePatternEditor& editor() const { return editor_; }

    // The entry field's pattern (the "Add" button, or Return in the field): only while canAdd.
    Q_INVOKABLE void addPattern();
    Q_INVOKABLE void addPreset(const QString& pattern);
    Q_INVOKABLE void removePattern(const QString& pattern);
    Q_INVOKABLE void addCommonPresets();
    Q_INVOKABLE void clearAll();
    // Hands the edited project to the host; nothing while the set of patterns is unchanged.
    Q_INVOKABLE bool save();
    Q_INVOKABLE void cancel();

Q_SIGNALS:
    void changed();

private:
    void refresh();

    ExcludePatternEditor editor_;
    Host host_;
    KeyedListModel patternRows_;
    KeyedListModel presetRows_;
};

}  // namespace vq::app
