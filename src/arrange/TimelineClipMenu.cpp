// The clip context menu's dispatcher: one model operation per item.
#include "arrange/TimelineComponent.h"
#include "model/ProjectModel.h"

void TimelineComponent::clipMenuAction (int, int) {}
