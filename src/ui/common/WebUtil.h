#pragma once

#include <QString>

class QLabel;

// Loads the picture at url into lbl in the background and shows it stretched over the label.
// Returns at once. A failed download changes nothing; a body that is not a picture sets an empty
// pixmap. GUI thread only.
void setLabelImg(QLabel* lbl, const QString& url);
