// The endpoints file, read over the defaults.
#include "FuzzSupport.h"

#include "base/Endpoints.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzz::InputFile file;
    QString error;
    const Endpoints e = Endpoints::fromFile(file.write(fuzz::bytes(data, size)), &error);
    // Every key it took reads back through the form the file has.
    const QJsonObject o = e.toJson();
    for (const Endpoints::Key& key : Endpoints::keys())
        if (o.value(QString::fromLatin1(key.name)).toString() != e.*key.field)
            fuzz::mismatch(key.name, e.*key.field, o.value(QString::fromLatin1(key.name)).toString());
    file.clear();
    return 0;
}
