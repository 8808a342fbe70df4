// The document as a whole: a new project, unsaved-change tracking.
#include "model/ProjectModel.h"

void ProjectModel::newProject() {}
