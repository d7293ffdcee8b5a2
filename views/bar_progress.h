// A progress bar as the engine's progress indicator: every change of range or position is shown at
// once. The bar may go before the indicator does; it is then left alone.
#pragma once

#include "engine/measure/engine_hooks.h"

#include <QPointer>
#include <QProgressBar>

class BarProgress : public ProgressControl {
public:
    explicit BarProgress(QProgressBar* bar) : bar_(bar) {}

protected:
    void OnProgressChanged() override
    {
        if (bar_) {
            bar_->setRange(Lower(), Upper());
            bar_->setValue(Pos());
        }
    }

private:
    QPointer<QProgressBar> bar_;
};
