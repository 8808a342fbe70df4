#pragma once

#include "model/ProjectModel.h"

// Counts the model's change notifications while it lives, and keeps the last one.
struct ChangeCounter : private ProjectModel::Listener
{
    explicit ChangeCounter (ProjectModel& m) : model (m) { model.addListener (this); }
    ~ChangeCounter() override { model.removeListener (this); }

    int count = 0;
    ProjectChange last;

private:
    void projectChanged (const ProjectChange& change) override
    {
        ++count;
        last = change;
    }

    ProjectModel& model;
};
