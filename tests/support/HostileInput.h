#pragma once

#include <QByteArray>

// Inputs that punish a program for trusting what they declare, and the measure of what they cost.
namespace TestSupport {

// A black side x side picture in about 50 KB: one bit per pixel, all of its rows present, so a
// decoder that trusts the header really does the work (Qt's scaled PNG reading of it takes seconds
// and reserves about 1.8 GB).
QByteArray pngDeclaring(int side);

// This process's virtual memory in KiB: "VmSize" now, "VmPeak" the most it ever had.
qint64 vmKiB(const QByteArray& key);

} // namespace TestSupport
