#include "common/WebUtil.h"

#include "common/ImageLoader.h"

void setLabelImg(QLabel* lbl, const QString& url) {
    ImageLoader::instance()->load(lbl, url);
}
