#include "reference/ReferenceImporter.h"
#include "base/Log.h"

#include <climits>
#include <cstdlib>

namespace
{
    // "<name>_stems" beside the file; when that exists, "<name>_stems (2)" and
    // so on: stems of an earlier separation are never overwritten.
    juce::File freshStemFolder (const juce::File& file)
    {
        const auto name = file.getFileNameWithoutExtension() + "_stems";
        auto folder = file.getParentDirectory().getChildFile (name);

        for (int n = 2; folder.exists() && n < 1000; ++n)
            folder = file.getParentDirectory().getChildFile (name + " (" + juce::String (n) + ")");

        return folder;
    }

    // The folder the sidecar wrote into: the one asked for, or a fresh sibling
    // of it when that was taken meanwhile. Anything else is not taken.
    juce::File replyStemFolder (const juce::var& reply, const juce::File& requested)
    {
        const auto text = reply.getProperty ("out_dir", {}).toString();
        if (text.isEmpty())
            return requested;
        if (! juce::File::isAbsolutePath (text))
            return {};

        const juce::File folder (text);
        const auto name = folder.getFileName();
        const auto prefix = requested.getFileName() + " (";

        if (folder == requested
            || (folder.getParentDirectory() == requested.getParentDirectory() && name.startsWith (prefix)
                && name.endsWithChar (')')
                && name.substring (prefix.length(), name.length() - 1).containsOnly ("0123456789")))
            return folder;

        return {};
    }

    juce::String realPath (const juce::File& file)
    {
        char resolved[PATH_MAX];
        return ::realpath (file.getFullPathName().toRawUTF8(), resolved) != nullptr
                   ? juce::String::fromUTF8 (resolved) : juce::String();
    }

    // The sidecar answers with full paths; a relative name is read inside the
    // stem folder rather than against the working directory.
    juce::File stemPath (const juce::String& path, const juce::File& stemFolder)
    {
        if (path.isEmpty())
            return {};
        return juce::File::isAbsolutePath (path) ? juce::File (path) : stemFolder.getChildFile (path);
    }

    // Inside the stem folder once links and ".." are resolved.
    bool isInside (const juce::File& file, const juce::File& stemFolder)
    {
        if (stemFolder == juce::File())
            return false;
        const auto realFile = realPath (file), realFolder = realPath (stemFolder);
        return realFile.isNotEmpty() && realFolder.isNotEmpty()
            && juce::File (realFile).isAChildOf (juce::File (realFolder));
    }
}

ReferenceImporter::ReferenceImporter (ProjectModel& m, SidecarClient& client)
    : model (m), sidecar (client)
{
}

ReferenceImporter::~ReferenceImporter() = default;

juce::File ReferenceImporter::getDownloadFolder() const
{
    return downloadFolderOverride != juce::File() ? downloadFolderOverride : Downloader::defaultDownloadFolder();
}

void ReferenceImporter::importReferenceFile (const juce::File& file, bool separate,
                                             std::function<void (const juce::String&)> onDone)
{
    auto finish = [onDone] (const juce::String& message)
    {
        if (onDone)
            onDone (message);
    };

    if (! separate)
    {
        // loadSampleFile has already logged why a file could not be read.
        if (model.loadSampleFile (file, "manual") < 0)
            finish ("Could not import " + file.getFileName());
        else
            finish ("Imported " + file.getFileName());
        return;
    }

    if (! sidecar.brainExists())
    {
        finish ("Sidecar missing");
        return;
    }

    const auto outDir = freshStemFolder (file);

    Log::get().info ("Separating stems: " + file.getFileName() + " (first run also fetches the model)...");
    if (onProgress)
        onProgress (2.0, "Separating stems");

    juce::var args (new juce::DynamicObject());
    args.getDynamicObject()->setProperty ("file", file.getFullPathName());
    args.getDynamicObject()->setProperty ("out_dir", outDir.getFullPathName());

    // The client outlives the importer: a reply arriving after it is gone is dropped.
    juce::WeakReference<ReferenceImporter> weakThis (this);
    sidecar.requestAsync ("separate", args, [weakThis, outDir, finish] (const juce::var& reply)
    {
        auto* self = weakThis.get();
        if (self == nullptr)
            return;

        auto& model = self->model;
        if (self->onProgress)
            self->onProgress (-1.0, {});

        if (! SidecarClient::isSuccess (reply))
        {
            juce::String message ("Separation unavailable");
            if (reply.getDynamicObject() != nullptr)
            {
                const auto error = reply.getProperty ("error", {}).toString();
                if (error.isNotEmpty())
                    message = error;

                const auto install = reply.getProperty ("install", {}).toString();
                if (install.isNotEmpty())
                    message << "\nInstall: " << install;
            }

            // The folder made for the stems, left empty by the failure (a
            // killed sidecar cannot tidy up itself). One with anything in it stays.
            if (outDir.isDirectory() && outDir.getNumberOfChildFiles (juce::File::findFilesAndDirectories) == 0)
                outDir.deleteFile();

            finish (message);
            return;
        }

        int created = 0;
        const auto stemFolder = replyStemFolder (reply, outDir);
        if (auto* stems = reply.getProperty ("stems", {}).getDynamicObject())
        {
            for (auto& stem : stems->getProperties())
            {
                const auto path = stemPath (stem.value.toString(), stemFolder == juce::File() ? outDir : stemFolder);
                if (! path.existsAsFile())
                    continue;

                // Only files the separation wrote: never a file elsewhere on disk.
                if (! isInside (path, stemFolder))
                {
                    Log::get().warn ("Stem outside the stem folder ignored: " + path.getFullPathName());
                    continue;
                }

                ++created;
                const int trackId = model.addTrack (model.uniqueTrackName (stem.name.toString()));
                const int sampleId = model.loadSampleFile (path, "manual");
                if (sampleId >= 0)
                    model.addClip (trackId, sampleId, 0.0, model.sampleLengthBeats (sampleId));
            }
        }

        finish ("Imported " + juce::String (created) + " stem track(s)");
    });
}

void ReferenceImporter::importReferenceUrl (const juce::String& url, bool separate,
                                            std::function<void (const juce::String&)> onDone)
{
    // A download can outlive the importer; its callbacks then do nothing.
    juce::WeakReference<ReferenceImporter> weakThis (this);

    downloader.start (url.trim(), getDownloadFolder(),
                      [weakThis] (double fraction, const juce::String& text)
                      {
                          if (auto* importer = weakThis.get())
                              if (importer->onProgress)
                                  importer->onProgress (fraction, text);
                      },
                      [weakThis, separate, onDone] (const juce::File& file)
                      {
                          auto* importer = weakThis.get();
                          if (importer == nullptr)
                              return;

                          if (file.existsAsFile())
                              importer->importReferenceFile (file, separate, onDone);
                          else if (onDone)
                              onDone ("Download failed (see Log)");
                      });
}
