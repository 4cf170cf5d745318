// The batch window's download list: read, split into name and address, and the file name made from
// the name, as the batch hands each line to the download manager.
#include "FuzzSupport.h"

#include "player/BatchDownload.h"
#include "player/VideoUtil.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzz::InputFile file;
    const std::optional<QStringList> lines = BatchDownload::readLines(file.write(fuzz::bytes(data, size)));
    if (lines) {
        for (const QString& line : *lines) {
            if (line.contains(QLatin1Char('\n')) || line.contains(QLatin1Char('\r')))
                fuzz::mismatch("a line holds a line break", QString(), line);
            const QStringList pieces = line.trimmed().split(QLatin1Char('@'));
            if (pieces.size() < 2)
                break;
            VideoUtil::isSafeLink(pieces.at(1));
            const QString name = BatchDownload::safeFileName(pieces.at(0));
            if (name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')) ||
                name.contains(QLatin1String("..")))
                fuzz::mismatch("file name leaves the folder", pieces.at(0), name);
        }
    }
    file.clear();
    return 0;
}
