#include "WebUtil.h"

#include "ImageLoader.h"

void setLabelImg(QLabel* lbl, const QString& url) {
    ImageLoader::instance()->load(lbl, url);
}
