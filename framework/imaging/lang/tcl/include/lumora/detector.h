/* Detector: one classifier network, the runtime that runs it (made on the first classification)
   and one frame (a bitmap) to classify. Reference counted (class "Detector"); its mutex guards
   the frame, the runtime's creation and the classification, not the network loads. */
#ifndef LUMORA_DETECTOR_H
#define LUMORA_DETECTOR_H

#include "lumora/bitmap.h"
#include "zynsal/object.h"
#include "zynsal/stream.h"

ZYN_BEGIN_DECLS

typedef struct Detector Detector;

ZYN_CLASS_DECLARE(Detector)
/* An empty detector with one reference, or null. */
Detector *Detector_new(void);
/* 0, or -1 without detector or mutex. */
int Detector_lock(Detector *detector);
int Detector_unlock(Detector *detector);
/* Loads the model (null: unloads) and the labels file (when given and readable) into a new
   network replacing the old one and its runtime; 0, or -1 keeping the old network. */
int Detector_loadNetworkFile(Detector *detector, const char *modelPath, const char *labelsPath);
int Detector_loadNetworkStream(Detector *detector, ZynStream *stream);
/* Replaces the frame (null: none); 0 or -1. */
int Detector_setFrame(Detector *detector, LumoraBitmap *bitmap);
/* The frame's visible size when it was set; 0 without frame. */
uint32_t Detector_getFrameWidth(Detector *detector);
uint32_t Detector_getFrameHeight(Detector *detector);
/* The network's label for the class, or null. */
const char *Detector_getLabel(Detector *detector, int32_t index);
/* Makes and prepares the runtime of the network (OpenCL off) once; 0 or -1. */
int Detector_prepareRuntime(Detector *detector);
/* Classifies the frame; writes at most maximum classes and scores (into the arrays given) and
   returns how many. */
int32_t Detector_classify(Detector *detector, int32_t maximum, int32_t *classes, float *scores);
/* No face search in this build: 0. */
int32_t Detector_detectFaces(Detector *detector, int32_t minimumSize);
/* No shape predictor in this build: 0 points. */
int32_t Detector_predictShape(Detector *detector, const int32_t *face, float *points,
                              int32_t capacity);
/* -1 for any path; null empties the predictor slot: 0. */
int Detector_loadShapePredictor(Detector *detector, const char *path);

ZYN_END_DECLS

#endif
