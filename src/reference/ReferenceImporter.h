#pragma once

#include "model/ProjectModel.h"
#include "base/SidecarClient.h"
#include "reference/Downloader.h"
#include <juce_core/juce_core.h>
#include <functional>

// Brings a reference song into the project: from a file or an http(s) link
// (downloaded into the rips folder first), whole as a library sample or split
// by the sidecar into stems, one new track per stem. Owns the downloader;
// destroying the importer stops the downloads still running.
// Message thread only. Owned beside the model and the client (by whoever owns
// them) and destroyed before them.
class ReferenceImporter
{
public:
    ReferenceImporter (ProjectModel& model, SidecarClient& sidecar);
    ~ReferenceImporter();

    // Progress of a download or separation: a fraction from 0 to 1, above 1 the
    // text shown as busy, -1 hides it; may be empty.
    std::function<void (double, const juce::String&)> onProgress;

    // The done callback receives the one-line outcome to show the user.
    void importReferenceFile (const juce::File& file, bool separate, std::function<void (const juce::String&)> onDone);
    void importReferenceUrl (const juce::String& url, bool separate, std::function<void (const juce::String&)> onDone);

    // Downloads go to Downloader::defaultDownloadFolder() unless a folder is set here.
    void setDownloadFolder (const juce::File& folder) { downloadFolderOverride = folder; }
    juce::File getDownloadFolder() const;
    Downloader& getDownloader() noexcept { return downloader; }

private:
    ProjectModel& model;
    SidecarClient& sidecar;
    Downloader downloader;
    juce::File downloadFolderOverride;

    JUCE_DECLARE_WEAK_REFERENCEABLE (ReferenceImporter)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ReferenceImporter)
};
