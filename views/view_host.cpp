/*
 * Holds the installed host; TheViewHost falls back to a static host with default options that
 * drops every neighbour request.
 */
#include "views/view_host.h"

namespace {

class NoProgram : public ViewHost {
public:
    CollimationOptions Collimation() const override { return {}; }
    void RequestNeighbourImage(LParam, bool) override {}
};

ViewHost* g_host = nullptr;

}  // namespace

ViewHost& TheViewHost()
{
    static NoProgram none;
    return g_host ? *g_host : none;
}

void SetViewHost(ViewHost* host) { g_host = host; }
