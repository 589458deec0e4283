// Multimodal conversion: audio to timed transcripts, images to captions.
//
// The package publishes no names and loads none of its sub-packages: include
// vemo_ruva/multimodal_manager/audio_to_text.hpp or vemo_ruva/multimodal_manager/image_to_text.hpp.
#pragma once
