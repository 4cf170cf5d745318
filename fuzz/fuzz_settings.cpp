// The settings file: loaded as the program loads it, then written back in the file's form, which
// must read back to the same object.
#include "FuzzSupport.h"

#include "base/Configuration.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A path that does not exist: a broken file's copy then fails at once instead of writing a file.
    static const QString path = QStringLiteral("/nonexistent/lumora-fuzz/config.json");
    const Configuration c(path, fuzz::bytes(data, size));
    const QByteArray line = Configuration::serialize(c.obj);
    const auto back = nlohmann::ordered_json::parse(line.constBegin(), line.constEnd(), nullptr, false);
    if (back != c.obj)
        fuzz::mismatch("the written form does not read back", QString::fromStdString(c.obj.dump()),
                       QString::fromUtf8(line));
    if (line.contains('\n'))
        fuzz::mismatch("the written form is not one line", QString(), QString::fromUtf8(line));
    return 0;
}
