#pragma once

#include "base/SearchItem.h"

#include <QMap>
#include <QPair>
#include <QString>
#include <functional>

// The types the rule engine and the source adapters share; neither needs the other to name them.

// Episode numbers 1..N, each mapped to (episode name, link).
using EpisodeTable = QMap<int, QPair<QString, QString>>;
// One list of episodes a series' page offers (a site's play source), with its name.
using Road = QPair<QString, EpisodeTable>;
// Shows one progress line to the user; may be called from any thread.
using LogSink = std::function<void(const QString&)>;
// Gives episode `number` of a shared table a new name where the table's owner keeps it, and returns
// once it is in place; false when the owner is gone.
using NameWriter = std::function<bool(int number, const QString& name)>;
