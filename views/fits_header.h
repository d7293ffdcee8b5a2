// The "Image Header" window: the header lines of one image file as two columns, Name and Value. It is
// modal and resizable; it loads the file itself to obtain the lines, and widening it widens only the
// Value column.
#pragma once

#include "engine/files/image_prop.h"

#include <QDialog>
#include <QString>

#include <string>
#include <vector>

class QTreeWidget;

struct HeaderRow {
    std::string name;
    std::string value;
};
// The rows of a header: lines from the first until an empty line, a line "End" or `count` lines; each
// split at its first " = " when that lies after the line's start, else an empty name and the whole line.
std::vector<HeaderRow> HeaderRows(const std::vector<std::string>& lines, int count);

class CFitsHeader : public QDialog {
public:
    explicit CFitsHeader(QWidget* parent = nullptr);

    // The list row's record; the window shows the file at its fullPath and names its fileName.
    ImageProp prop;

    // Runs the window until it is closed.
    int DoModal();
    bool OnInitDialog();
    // The list covers the window; the Value column takes the width the Name column leaves.
    void FitColumns();

    QTreeWidget* List() const { return list_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QTreeWidget* list_;
};
