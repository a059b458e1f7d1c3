// The AI model inventory: runtimes' folders, names, tags, formats, sizes,
// order, de-duplication and cancellation.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <stop_token>

#include "AIModelTestHome.h"
#include "Advisors/AIModelInspector.h"
#include "Advisors/AIModelInspectorInternal.h"
#include "PrivateMount.h"

namespace duvi {
namespace {

using test::AIModelTestHome;
namespace detail = AIModelInspector::detail;

// Unsigned, so it is cast wherever it is compared with the signed sizes of the inventory.
constexpr std::size_t MiB = 1024 * 1024;

/// A Hugging Face model in the hub's own layout: a ref, a blob and a
/// snapshot that links to it.
std::string makeHuggingFaceModel(const AIModelTestHome& h, const std::string& folder, std::size_t size) {
    const std::string model = ".cache/huggingface/hub/" + folder;
    h.text(model + "/refs/main", "abc123");
    // The blob holds all the bytes and the snapshot adds only a link to it. A walk that followed
    // the link and counted again would report twice the size.
    h.file(model + "/blobs/9f2c", size);
    // The link made next is relative to this folder: two levels up from snapshots/abc123 is the
    // model folder, where blobs lies.
    h.dir(model + "/snapshots/abc123");
    ::symlink("../../blobs/9f2c", h.path(model + "/snapshots/abc123/model.safetensors").c_str());
    return h.path(model);
}

// Checks the fixed texts and rules that the rest of the program relies on, without touching any
// file.
TEST(AIModelRuntimeTest, NamesSlugsAndRules) {
    EXPECT_EQ(rawValue(AIModelRuntime::comfyUIOrSD), "ComfyUI / Stable Diffusion");
    EXPECT_EQ(offloadDirectorySlug(AIModelRuntime::janOrGPT4All), "JanGPT4All");
    // Every runtime must survive the way to its raw value and back. The lookup takes the exact
    // spelling only, so lower-case "ollama" finds nothing.
    for (const auto runtime : allAIModelRuntimes) EXPECT_EQ(aiModelRuntimeFromRawValue(rawValue(runtime)), runtime);
    EXPECT_EQ(aiModelRuntimeFromRawValue("ollama"), std::nullopt);
    EXPECT_FALSE(supportsDirectTrash(AIModelRuntime::ollama));
    EXPECT_FALSE(supportsPerModelOffload(AIModelRuntime::ollama));
    EXPECT_TRUE(supportsPerModelOffload(AIModelRuntime::whisper));

    // A local model counts as connected but not as offloaded and has no badge. A disconnected one
    // keeps its drive's name so that the badge can still say which drive is wanted.
    const auto local = AIModelOffloadState::local();
    EXPECT_TRUE(local.isConnected());
    EXPECT_FALSE(local.isOffloaded());
    EXPECT_EQ(local.volumeBadgeText(), std::nullopt);
    const auto away = AIModelOffloadState::offloadedDisconnected("/mnt/D/x", "D");
    EXPECT_FALSE(away.isConnected());
    EXPECT_EQ(away.volumeBadgeText(), "Disconnected (D)");
    EXPECT_EQ(AIModelOffloadState::offloadedConnected("/mnt/D/x", "D").volumeBadgeText(), "Connected (D)");
}

// Runs the inventory twice over the same files: once with the default hub folder alone and once
// with HF_HOME leading to that same folder.
TEST(AIModelInspectorTest, HuggingFaceModelIsNamedTaggedAndListedOnce) {
    AIModelTestHome h;
    // The "models--" prefix is dropped and each further "--" becomes a slash, while single hyphens
    // stay, which gives "meta-llama/Llama-3.1-8B".
    const auto model = makeHuggingFaceModel(h, "models--meta-llama--Llama-3.1-8B", 2 * MiB);
    // As large as the model, but its folder has the prefix for datasets, so it must not be listed.
    h.file(".cache/huggingface/hub/datasets--x/blobs/data", 2 * MiB);
    // Ten bytes are enough here: a model folder of the hub has no smallest size, unlike the single
    // files in the Whisper folder.
    h.file(".cache/huggingface/hub/models--tiny/config.json", 10);

    for (const bool withHFHome : {false, true}) {
        // Now two roots name one folder. The list must still hold two models, not four.
        if (withHFHome) h.env().set("HF_HOME", h.home() + "/.cache/huggingface");
        const auto models = test::entriesOf(AIModelInspector::inspectModels(AIModelTestHome::roots(), {}),
                                            AIModelRuntime::huggingFace);
        ASSERT_EQ(test::namesOf(models), (std::vector<std::string>{"meta-llama/Llama-3.1-8B", "tiny"}));
        const auto& entry = models[0];
        // The tag is the name of the file in refs, not the commit "abc123" written in it.
        EXPECT_EQ(entry.tagOrRevision, "main");
        EXPECT_EQ(entry.quantizationOrFormat, "Safetensors");
        EXPECT_EQ(entry.sizeBytes, test::allocatedBytesByFind(model));
        EXPECT_GE(entry.sizeBytes, static_cast<std::int64_t>(2 * MiB));
        EXPECT_TRUE(entry.lastModified.has_value());
        EXPECT_EQ(entry.modelPath, model);
        // Runtime, name, tag and path joined by "::", so the same model stored in two places has
        // two different ids.
        EXPECT_EQ(entry.id(), "Hugging Face::meta-llama/Llama-3.1-8B::main::" + model);
        EXPECT_TRUE(entry.supportsDirectTrash);
        EXPECT_EQ(entry.offloadState, AIModelOffloadState::local());
        EXPECT_EQ(entry.safetyGuidance,
                  "Self-contained model repo cache — safe to relocate to external SSD or Trash (re-downloadable).");
        // No ref folder: "cached"; a single name part stays whole.
        EXPECT_EQ(models[1].tagOrRevision, "cached");
    }
}

// Covers which files count as models, how equal sizes are ordered, and how a recorded relocation
// changes the standing of a link.
TEST(AIModelInspectorTest, WhisperFilesSortByNameValueAndSkipSmallFilesAndNoteLinks) {
    AIModelTestHome h;
    h.file(".cache/whisper/model10.bin", 2 * MiB);
    h.file(".cache/whisper/model2.bin", 2 * MiB);
    // 921600 bytes, under the smallest size for a single model file. The readme below is large
    // enough but has no model ending.
    h.file(".cache/whisper/small.bin", 900 * 1024);
    h.file(".cache/whisper/readme.md", 3 * MiB);
    // The link to this file has the ending .txt and stays on the same drive, so without a record
    // it is just a note.
    const auto elsewhere = h.file("elsewhere/notes-target.bin", 3 * MiB);
    const auto notes = h.path(".cache/whisper/notes.txt");
    ASSERT_EQ(::symlink(elsewhere.c_str(), notes.c_str()), 0);

    auto whisper = test::entriesOf(AIModelInspector::inspectModels(AIModelTestHome::roots(), {}), AIModelRuntime::whisper);
    // Both files have the same size, so the name decides, with digits compared as numbers: 2 comes
    // before 10, where plain text order would put "model10" first.
    EXPECT_EQ(test::namesOf(whisper), (std::vector<std::string>{"model2", "model10"}));
    ASSERT_FALSE(whisper.empty());
    EXPECT_EQ(whisper[0].quantizationOrFormat, "PyTorch");
    EXPECT_EQ(whisper[0].tagOrRevision, "local");

    // A relocation record naming the link makes it a model, measured at its target.
    const RelocatedItemRecord record{notes, elsewhere, 3 * MiB, false};
    whisper = test::entriesOf(AIModelInspector::inspectModels(AIModelTestHome::roots(), {record}), AIModelRuntime::whisper);
    // The link now comes first, since its target has 3 MiB against 2 MiB for the others. It keeps
    // ".txt" in its name, because only model endings are cut off.
    ASSERT_EQ(test::namesOf(whisper), (std::vector<std::string>{"notes.txt", "model2", "model10"}));
    EXPECT_EQ(whisper[0].sizeBytes, test::allocatedBytesByFind(elsewhere));
    // The link's own ending says nothing about a format; the result fits the .bin ending of its
    // target.
    EXPECT_EQ(whisper[0].quantizationOrFormat, "PyTorch");
    EXPECT_TRUE(whisper[0].offloadState.isOffloaded());
}

TEST(AIModelInspectorTest, FormatHints) {
    // Endings match in any letter case. For GGUF, a part between hyphens gives the detail, and it
    // need not be the last: "llava-bf16-vision" gives bf16. "instruct.Q4_K_M" is one part, since a
    // dot does not separate, so it gives plain GGUF. A name starting with "ggml" beats the .bin
    // ending, which otherwise means PyTorch.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
        {"llama-3-8b-instruct-Q4_K_M.gguf", "GGUF Q4_K_M"},
        {"mistral-7b-instruct.Q4_K_M.gguf", "GGUF"},
        {"qwen2.gguf", "GGUF qwen2"},
        {"phi-3-mini-f16.GGUF", "GGUF f16"},
        {"llava-bf16-vision.gguf", "GGUF bf16"},
        {"ggml-base.bin", "GGML"},
        {"tiny.ggml", "GGML"},
        {"weights.bin", "PyTorch"},
        {"lora.pth", "PyTorch"},
        {"model.SafeTensors", "Safetensors"},
        {"encoder.onnx", "ONNX"},
        {"sd15.ckpt", "Checkpoint"},
        {"weights.mlx", "MLX"},
        {"notes.md", std::nullopt},
    };
    for (const auto& [name, hint] : cases) EXPECT_EQ(detail::extractFormatHint(name), hint) << name;
}

// The sizes all differ so that the expected order follows from them: 5, 4, 2 and 1 MiB. The
// category folder below "models" becomes the tag.
TEST(AIModelInspectorTest, ComfyUICategoriesBundlesAndDepth) {
    AIModelTestHome h;
    h.file("ComfyUI/models/checkpoints/sd15.safetensors", MiB);
    // One folder below its category, which is still searched; the name comes from the file and not
    // from "sub".
    h.file("ComfyUI/models/loras/sub/x.safetensors", 2 * MiB);
    // Two folders below its category, which is too deep. At 3 MiB it would stand between "d" and
    // "x" if it were listed.
    h.file("ComfyUI/models/custom/a/b/c.safetensors", 3 * MiB);
    h.file("ComfyUI/models/custom/d.ckpt", 4 * MiB);
    // This index file makes the folder one model. It is listed under the folder's name with the
    // weights in its subfolder counted in, and those weights are not listed again by themselves.
    h.text("ComfyUI/models/diffusers/sdxl-base/model_index.json", "{}");
    h.file("ComfyUI/models/diffusers/sdxl-base/unet/weights.bin", 5 * MiB);
    // Far too small for a model file, while sd15 with exactly 1 MiB is accepted.
    h.file("ComfyUI/models/checkpoints/tiny.safetensors", 1000);

    const auto comfy =
        test::entriesOf(AIModelInspector::inspectModels(AIModelTestHome::roots(), {}), AIModelRuntime::comfyUIOrSD);
    ASSERT_EQ(test::namesOf(comfy), (std::vector<std::string>{"sdxl-base", "d", "x", "sd15"}));
    EXPECT_EQ(comfy[0].tagOrRevision, "diffusers");
    EXPECT_EQ(comfy[0].quantizationOrFormat, "PyTorch");
    EXPECT_EQ(comfy[1].tagOrRevision, "custom");
    EXPECT_EQ(comfy[1].quantizationOrFormat, "Checkpoint");
    EXPECT_EQ(comfy[2].tagOrRevision, "loras");
    EXPECT_EQ(comfy[3].tagOrRevision, "checkpoints");
    EXPECT_EQ(comfy[3].quantizationOrFormat, "Safetensors");
    EXPECT_EQ(comfy[3].modelPath, h.path("ComfyUI/models/checkpoints/sd15.safetensors"));
}

// One inventory serves all the checks, so the runtimes' folders also have to stay apart from each
// other.
TEST(AIModelInspectorTest, OtherRuntimesAndTheirRoots) {
    AIModelTestHome h;
    // The name takes both folder levels, publisher and model, while the format is read from the
    // file inside.
    h.file(".lmstudio/models/lmstudio-community/Qwen2-7B-GGUF/qwen2-7b-Q4_K_M.gguf", 3 * MiB);
    // The double hyphen stays as it is here: only folders of the Hugging Face hub have it turned
    // into a slash.
    h.file(".cache/mlx/mlx-community--phi/weights.safetensors", 2 * MiB);
    // Described by a model.yml, so the folder "llama" is the model, not the .gguf file beside it.
    h.text("jan/models/llama/model.yml", "id: llama");
    h.file("jan/models/llama/llama-Q8_0.gguf", 2 * MiB);
    // 1572864 bytes, less than the two others of this runtime, so it must come last.
    h.file(".local/share/nomic.ai/GPT4All/orca-mini.gguf", 3 * MiB / 2);
    // Three folders deep, and all three go into the name.
    h.file(".local/share/Jan/data/models/vendor/family/deep/weights.bin", 2 * MiB);

    const auto all = AIModelInspector::inspectModels(AIModelTestHome::roots(), {});
    const auto lm = test::entriesOf(all, AIModelRuntime::lmStudio);
    ASSERT_EQ(test::namesOf(lm), (std::vector<std::string>{"lmstudio-community/Qwen2-7B-GGUF"}));
    EXPECT_EQ(lm[0].quantizationOrFormat, "GGUF Q4_K_M");
    const auto mlx = test::entriesOf(all, AIModelRuntime::appleMLX);
    ASSERT_EQ(test::namesOf(mlx), (std::vector<std::string>{"mlx-community--phi"}));
    EXPECT_EQ(mlx[0].tagOrRevision, "cached");
    const auto jan = test::entriesOf(all, AIModelRuntime::janOrGPT4All);
    EXPECT_EQ(test::namesOf(jan), (std::vector<std::string>{"llama", "vendor/family/deep", "orca-mini"}));
}

// A model reached by several roots must be listed once, or its size would be counted again for
// each of them.
TEST(AIModelInspectorTest, RootsReachedTwiceListEachModelOnce) {
    AIModelTestHome h;
    h.file("real-whisper/base.bin", 2 * MiB);
    h.dir(".cache");
    ASSERT_EQ(::symlink(h.path("real-whisper").c_str(), h.path(".cache/whisper").c_str()), 0);
    auto roots = AIModelTestHome::roots();
    // Three spellings of one folder: through a link, directly, and with a slash at the end. The
    // first root wins, so the model's path is the one that goes through the link.
    roots.whisperDirs = {h.path(".cache/whisper"), h.path("real-whisper"), h.path("real-whisper/")};
    const auto whisper = test::entriesOf(AIModelInspector::inspectModels(roots, {}), AIModelRuntime::whisper);
    ASSERT_EQ(test::namesOf(whisper), (std::vector<std::string>{"base"}));
    EXPECT_EQ(whisper[0].modelPath, h.path(".cache/whisper/base.bin"));
}

// The roots are worked out from the environment alone: the folders named here are expected in the
// list although the test does not create them.
TEST(AIModelInspectorTest, StandardRootsFollowTheEnvironment) {
    AIModelTestHome h;
    h.env().set("HF_HOME", "/data/hf");
    // The slash at the end must be cut, otherwise the joined paths and the comparison of roots
    // would see two spellings.
    h.env().set("OLLAMA_MODELS", "/srv/ollama/");
    const auto roots = AIModelInspector::Roots::standard();
    // HF_HOME is the parent of the hub, so "/hub" is added to it. The default folder stays in the
    // list, as models may have been stored there earlier.
    EXPECT_EQ(roots.huggingFaceHubDirs,
              (std::vector<std::string>{h.home() + "/.cache/huggingface/hub", "/data/hf/hub"}));
    // The user's own store comes first, then the one from the environment, then the folder of a
    // system-wide service.
    EXPECT_EQ(roots.ollamaModelsDirs, (std::vector<std::string>{h.home() + "/.ollama/models", "/srv/ollama",
                                                                "/usr/share/ollama/.ollama/models"}));
    EXPECT_EQ(roots.janOrGPT4AllDirs,
              (std::vector<std::string>{h.home() + "/jan/models", h.home() + "/.local/share/Jan/data/models",
                                        h.home() + "/.local/share/nomic.ai/GPT4All"}));
    EXPECT_EQ(roots.whisperDirs[0], h.home() + "/Library/Application Support/MacWhisper/models");

    // Stores of the cache folder follow it, ~/.cache stays, and Hugging Face
    // also takes its hub cache as named.
    h.env().set("XDG_CACHE_HOME", "/var/cache/me/");
    h.env().set("HF_HUB_CACHE", "/data/hub-cache");
    const auto moved = AIModelInspector::Roots::standard();
    EXPECT_EQ(moved.huggingFaceHubDirs,
              (std::vector<std::string>{"/var/cache/me/huggingface/hub", h.home() + "/.cache/huggingface/hub",
                                        "/data/hf/hub", "/data/hub-cache"}));
    EXPECT_EQ(moved.whisperDirs.back(), h.home() + "/.cache/whisper");
    // The moved cache folder is searched before ~/.cache, which is kept for models stored before
    // the move.
    EXPECT_EQ(moved.whisperDirs[moved.whisperDirs.size() - 2], "/var/cache/me/whisper");
    EXPECT_EQ(moved.mlxCacheDirs, (std::vector<std::string>{"/var/cache/me/mlx", h.home() + "/.cache/mlx"}));
    // Hugging Face accounts for two of the six: its list grew from two folders to four, one for
    // the moved cache and one for HF_HUB_CACHE.
    EXPECT_EQ(moved.allFolders().size(), roots.allFolders().size() + 6) << "one more for each cache store and HF_HUB_CACHE";
}

// Covers what ends a walk early and what a walk must not enter.
TEST(AIModelInspectorTest, StopEndsTheWalkAndPseudoFileSystemsAreNeverRead) {
    AIModelTestHome h;
    h.file(".cache/whisper/base.bin", 2 * MiB);
    std::stop_source stop;
    stop.request_stop();
    // A stop requested beforehand gives an empty list and no exception. The next line shows that
    // the same home does hold one model, so the empty result comes from the stop.
    EXPECT_TRUE(AIModelInspector::inspectModels(AIModelTestHome::roots(), {}, stop.get_token()).empty());
    EXPECT_EQ(AIModelInspector::inspectModels(AIModelTestHome::roots(), {}).size(), 1u);

    // No value means that the folder was not read, which a caller can tell from an empty folder.
    EXPECT_EQ(detail::readDirectory("/proc", true), std::nullopt);
    EXPECT_EQ(detail::readDirectory("/sys", true), std::nullopt);
    EXPECT_TRUE(detail::readDirectory(h.home(), true).has_value());
    // A model link into /proc is no model and nothing there is read.
    h.dir(".cache/huggingface/hub");
    ASSERT_EQ(::symlink("/proc", h.path(".cache/huggingface/hub/models--proc").c_str()), 0);
    EXPECT_TRUE(test::entriesOf(AIModelInspector::inspectModels(AIModelTestHome::roots(), {}),
                                AIModelRuntime::huggingFace)
                    .empty());
}

// A model store in the Trash, named by the environment or reached through a
// link, holds nothing that is still on this computer for use.
TEST(AIModelInspectorTest, StoresInTheTrashHoldNoModels) {
    AIModelTestHome h;
    h.file(".local/share/Trash/files/hf/hub/models--gone/config.json", 10);
    // The Trash is named directly here, while the Whisper folder below leads into it through a
    // link, so both the path as written and the path it resolves to have to be looked at.
    h.env().set("HF_HOME", h.path(".local/share/Trash/files/hf"));
    h.file(".local/share/Trash/files/whisper/base.bin", 2 * MiB);
    ASSERT_EQ(::symlink(h.path(".local/share/Trash/files/whisper").c_str(), h.path(".cache/whisper").c_str()), 0);
    // Outside the Trash and therefore still listed, which shows that the inventory ran at all. The
    // list is not narrowed to one runtime, so a model wrongly found in either trashed store would
    // show up.
    h.file(".cache/mlx/kept-model/weights.safetensors", 2 * MiB);
    EXPECT_EQ(test::namesOf(AIModelInspector::inspectModels(AIModelTestHome::roots(), {})),
              std::vector<std::string>{"kept-model"});
}

// Only a link to a file or folder on another drive, or one a relocation
// recorded, is an offloaded model. Loops, devices, "/" and pseudo file
// systems are none, and nothing behind them is walked.
TEST(AIModelInspectorTest, LinksAreOffloadedModelsOnlyWhenTheyLeadToAnotherDrive) {
    // Works in two stages: first everything on one drive, with and without a record, then a real
    // second file system where this run may mount one.
    AIModelTestHome h;
    const std::string cache = h.dir(".cache/mlx");
    const std::string local = h.dir("models/local-model");
    h.file("models/local-model/weights.safetensors", 2 * MiB);
    // Pairs of link name and target. The two loops point at each other, "up" leads to the home
    // that contains the link itself, and "same-drive" leads to a perfectly good model, so only its
    // place rules it out.
    const std::vector<std::pair<std::string, std::string>> links{
        {"loop-a", cache + "/loop-b"}, {"loop-b", cache + "/loop-a"}, {"zero", "/dev/zero"},
        {"everything", "/"},           {"proc", "/proc"},             {"up", h.home()},
        {"same-drive", local},
    };
    // A link may be made before its target exists, which is what allows the first half of the
    // loop.
    for (const auto& [name, target] : links) ASSERT_EQ(::symlink(target.c_str(), (cache + "/" + name).c_str()), 0);
    EXPECT_TRUE(test::entriesOf(AIModelInspector::inspectModels(AIModelTestHome::roots(), {}), AIModelRuntime::appleMLX)
                    .empty());

    // A relocation the program recorded counts on the same drive too.
    const RelocatedItemRecord record{cache + "/same-drive", local, 2 * MiB, true};
    const auto recorded =
        test::entriesOf(AIModelInspector::inspectModels(AIModelTestHome::roots(), {record}), AIModelRuntime::appleMLX);
    ASSERT_EQ(test::namesOf(recorded), std::vector<std::string>{"same-drive"});
    // Measured at the target, not at the link, whose own size would be a few bytes.
    EXPECT_EQ(recorded[0].sizeBytes, test::allocatedBytesByFind(local));
    EXPECT_TRUE(recorded[0].offloadState.isOffloaded());

    const std::string drive = h.dir("drive");
    // A tmpfs has a device number of its own, which a plain folder in the test's home would not
    // have.
    const test::PrivateMount mount("tmpfs", drive, "tmpfs", "size=16m");
    // The skip leaves the function at once, but the checks above have already run by then.
    if (!mount.ok()) GTEST_SKIP() << "this run may not mount a file system";
    h.file("drive/moved-model/weights.safetensors", 3 * MiB);
    ASSERT_EQ(::symlink((drive + "/moved-model").c_str(), (cache + "/moved").c_str()), 0);
    // No record is passed: a target on another file system is enough to count as offloaded.
    const auto models =
        test::entriesOf(AIModelInspector::inspectModels(AIModelTestHome::roots(), {}), AIModelRuntime::appleMLX);
    ASSERT_EQ(test::namesOf(models), std::vector<std::string>{"moved"});
    EXPECT_EQ(models[0].sizeBytes, test::allocatedBytesByFind(drive + "/moved-model"));
    EXPECT_EQ(models[0].offloadState.kind(), AIModelOffloadState::Kind::offloadedConnected);
}

// A file dated after 2262 is the newest, not dated before 1970.
TEST(AIModelInspectorTest, FilesDatedBeyondTheClockStayTheNewest) {
    AIModelTestHome h;
    const std::string whisper = h.file(".cache/whisper/base.bin", 2 * MiB);
    // Sizes alone make a valid manifest; digests and media types may be missing.
    const std::string manifest = h.text(".ollama/models/manifests/registry.ollama.ai/library/llama3/8b",
                                        R"({"config":{"size":485},"layers":[{"size":4194304}]})");
    // The start of the year 2300 in seconds, for access and modification time. As nanoseconds this
    // is about 1.04e19, above the 9.22e18 that a signed 64-bit count can hold.
    const struct timespec year2300[2] = {{10'413'792'000, 0}, {10'413'792'000, 0}};
    for (const auto& path : {whisper, manifest}) ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), year2300, 0), 0);

    const auto models = AIModelInspector::inspectModels(AIModelTestHome::roots(), {});
    // One Whisper file and one Ollama tag, so both ways of reading a date are covered.
    ASSERT_EQ(models.size(), 2u);
    for (const auto& model : models) {
        ASSERT_TRUE(model.lastModified) << model.modelName;
        // The date is held at the clock's largest value. A multiplication that wrapped would give
        // a negative count and sort the file as the oldest.
        EXPECT_EQ(*model.lastModified, std::chrono::system_clock::time_point::max()) << model.modelName;
    }
}

} // namespace
} // namespace duvi
