#pragma once

#include "model/ModelTestSupport.h"
#include "base/SidecarClient.h"
#include "assistant/AssistantService.h"
#include "assistant/SampleAnalyser.h"

// A model (ModelTest) with a service beside it on a sidecar client of its own,
// as the window and the command-line tool hold them. The client resolves the
// sidecar as the application does; tests point it elsewhere.
class AssistantTest : public ModelTest
{
protected:
    SidecarClient sidecar;
    AssistantService assistant { model, sidecar };
};

class SampleAnalyserTest : public ModelTest
{
protected:
    SidecarClient sidecar;
    SampleAnalyser analyser { model, sidecar };
};
