#pragma once

#include "rules/CatalogueEntry.h"

#include <QString>

// One line of the repository window: a catalogue entry (or an installed rule that left the
// catalogue), how it stands against the installed rules, and what can be done with it.
struct RepositoryRow {
    enum class State { NotInstalled, Installed, Updatable, NeedsNewerProgram, LeftCatalogue };
    enum class Action { None, Install, Update, Remove };

    CatalogueEntry entry;  // of a rule that left the catalogue: its name only
    QString installedName; // the installed rule's own name, empty when none is installed
    QString installedVersion;
    bool own = false; // installed, but not as the repository gave it: the user's own rule
    State state = State::NotInstalled;
    Action action = Action::None;

    QString stateText() const {
        switch (state) {
        case State::NotInstalled:
            return QStringLiteral("未安装");
        case State::Installed:
            return QStringLiteral("已安装");
        case State::Updatable:
            return QStringLiteral("可更新（%1 → %2）").arg(installedVersion, entry.version);
        case State::NeedsNewerProgram:
            return QStringLiteral("需要更新程序");
        case State::LeftCatalogue:
            return QStringLiteral("仓库中已没有");
        }
        return QString();
    }
    QString actionText() const {
        switch (action) {
        case Action::Install:
            return QStringLiteral("安装");
        case Action::Update:
            return QStringLiteral("更新");
        case Action::Remove:
            return QStringLiteral("删除");
        case Action::None:
            break;
        }
        return QString();
    }
};
