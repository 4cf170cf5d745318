#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

// Tells the windows which settings a save changed, so that each follows its own settings instead of
// being told by hand.
class SettingsNotifier : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

signals:
    // key: the setting's name in the settings file ("user_name", "record_history", ...).
    void changed(const QString& key);
    // Once after the changed() of one save, with all their keys: for a window that follows several.
    void announced(const QStringList& keys);
};
