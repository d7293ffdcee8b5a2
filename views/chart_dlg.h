// The "Charts" window: one column of the image list against another. It keeps its own copies of the
// list's records, so the list may change meanwhile; "Chart:" chooses the plotted column and "Sorted
// by:" the order (and the X labels). Each point's tip names its values and file. Modeless; Enter does
// nothing, Esc and the close box close and delete it.
#pragma once

#include "engine/files/column_table.h"
#include "engine/files/image_prop.h"
#include "views/chart/chart_ctrl.h"

#include <QDialog>
#include <QString>

#include <vector>

class QComboBox;
class QLabel;

// The column ids of the combo items, in item order ("Sorted by:" and "Chart:").
extern int g_ChartXColumnIds[kChartColumnCount];
extern int g_ChartYColumnIds[kChartColumnCount];

class CChartDlg : public QDialog {
public:
    // `records`: copies of the list's records, in list order.
    explicit CChartDlg(std::vector<ImageProp> records, QWidget* parent = nullptr);

    // Members in the system's order.
    QComboBox* yCombo;              // "Chart:"
    QComboBox* xCombo;              // "Sorted by:"
    int xColumn = 15;               // column id of the X order; the main window sets 15 (Date & Time)
    int yColumn = 3;                // column id plotted; the main window sets 3 (FWHM)
    std::vector<ImageProp> records; // the window's own copies
    int recordCount = 0;
    CChartCtrl chart;

    // Sets the window up (OnInitDialog), centred; the window shows itself.
    bool Create();
    bool OnInitDialog();
    void Plot();
    void OnSelChangeChart();
    void OnSelChangeSortedBy();
    // The tip of record `index`: "<Y text>, <X text>  [<file name>]"; empty for no record.
    QString GetPointTip(int index) const;
    void OnOK() {}
    void OnCancel();

public slots:
    void accept() override { OnOK(); }
    void reject() override { OnCancel(); }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void OnSize();

    QLabel* chartLabel_;
    QLabel* sortedLabel_;
};
