/*
 * Imports a reference song into the project, either as one sample or split into stem tracks by the
 * sidecar's "separate" request, and can first fetch it from a link through the model's downloader.
 * importReferenceUrl passes the downloaded file to importReferenceFile, which reports one message
 * to onDone. Separation is asynchronous and builds one track, with a clip, for each existing stem
 * file the reply names. The model's onProgress is shown while separation runs and hidden when the
 * reply arrives.
 */
#include "model/ProjectModel.h"
#include "app/Log.h"

namespace
{
    // The sidecar should answer with full paths; anything else is read inside
    // the stem folder rather than against the working directory.
    juce::File stemFile (const juce::String& path, const juce::File& outDir)
    {
        // An empty path yields an empty File, which the caller skips because it does not exist as
        // a file.
        if (path.isEmpty())
            return {};
        return juce::File::isAbsolutePath (path) ? juce::File (path) : outDir.getChildFile (path);
    }
}

juce::File ProjectModel::getDownloadFolder() const
{
    // An unset override, the empty File, falls back to the downloader's default folder.
    return downloadFolderOverride != juce::File() ? downloadFolderOverride : Downloader::defaultDownloadFolder();
}

void ProjectModel::importReferenceFile (const juce::File& file, bool separate,
                                        std::function<void (const juce::String&)> onDone)
{
    // Wraps onDone so every path below can report without checking it for null.
    auto finish = [onDone] (const juce::String& message)
    {
        if (onDone)
            onDone (message);
    };

    if (! separate)
    {
        // loadSampleFile has already logged why a file could not be read.
        if (loadSampleFile (file, "manual") < 0)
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

    // Stems go into a sibling folder named after the file: "song.wav" gives "song_stems" beside
    // it.
    const auto outDir = file.getParentDirectory().getChildFile (file.getFileNameWithoutExtension() + "_stems");

    Log::get().info ("Separating stems: " + file.getFileName() + " (first run also fetches the model)...");
    if (onProgress)
        onProgress (2.0, "Separating stems");

    juce::var args (new juce::DynamicObject());
    args.getDynamicObject()->setProperty ("file", file.getFullPathName());
    args.getDynamicObject()->setProperty ("out_dir", outDir.getFullPathName());

    // The client drops replies once the model is gone, so `this` is safe here.
    sidecar.requestAsync ("separate", args, [this, outDir, finish] (const juce::var& reply)
    {
        // Progress is hidden first, whatever the reply says.
        if (onProgress)
            onProgress (-1.0, {});

        if (! SidecarClient::isSuccess (reply))
        {
            // The fallback text is replaced by the reply's error, if there is one, and an install
            // hint is appended on its own line.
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
            finish (message);
            return;
        }

        int created = 0;
        if (auto* stems = reply.getProperty ("stems", {}).getDynamicObject())
        {
            // Each stem property maps a track name to a file. A listed file that does not exist is
            // skipped and not counted; one that exists gets a track even when it cannot be loaded
            // as a sample.
            for (auto& stem : stems->getProperties())
            {
                const auto path = stemFile (stem.value.toString(), outDir);
                if (! path.existsAsFile())
                    continue;

                ++created;
                const int trackId = addTrack (stem.name.toString());
                const int sampleId = loadSampleFile (path, "manual");
                if (sampleId >= 0)
                    addClip (trackId, sampleId, 0.0, sampleLengthBeats (sampleId));
            }
        }

        // The count covers existing stem files only, so "Imported 0 stem track(s)" is reported
        // when none was found.
        finish ("Imported " + juce::String (created) + " stem track(s)");
    });
}

void ProjectModel::importReferenceUrl (const juce::String& url, bool separate,
                                       std::function<void (const juce::String&)> onDone)
{
    // A download can outlive the model; its callbacks then do nothing.
    juce::WeakReference<ProjectModel> weakThis (this);

    // The link is trimmed before start checks it, so blanks pasted around it do not get it
    // refused.
    downloader.start (url.trim(), getDownloadFolder(),
                      [weakThis] (double fraction, const juce::String& text)
                      {
                          if (auto* model = weakThis.get())
                              if (model->onProgress)
                                  model->onProgress (fraction, text);
                      },
                      [weakThis, separate, onDone] (const juce::File& file)
                      {
                          auto* model = weakThis.get();
                          if (model == nullptr)
                              return;

                          // A file from the downloader goes through the same import as a local
                          // file, with the same separate choice and onDone; an empty File means
                          // the reason is already in the log.
                          if (file.existsAsFile())
                              model->importReferenceFile (file, separate, onDone);
                          else if (onDone)
                              onDone ("Download failed (see Log)");
                      });
}
