#pragma once

#include "geometry/imu_sample.h"

namespace tvq {
namespace Stabilizer {

// How a camera mounts its inertial sensor. Gyro types travel as plain integers, because files also
// carry codes that have no name here.
enum GYROTYPE : int {
  TVQ_UNKNOW = -1,
  TVQ_QUILL2_GYRO = 0,
  TVQ_QUILL1_IPHONE = 1,
  TVQ_MOTT_GYRO = 2,
  TVQ_VARN_GYRO = 3,
  TVQ_QUILL_S = 4,
  TVQ_WEARABLE = 6,
  TVQ_WEARABLE_B2I = 7,
  TVQ_WEARABLE_Z90 = 7,
  TVQ_ZIBB = 8,
  TVQ_ZIBB_B2I = 9,
  TVQ_ZIBB_3D = 10,
  TVQ_DORVEL = 16,
  TVQ_MARROW_FISHEYE_577 = 17,
  TVQ_SORREL_FISHEYE = 17,
  TVQ_MARROW_WIDEANGLE_283 = 18,
  TVQ_MARROW_WIDEANGLE_577 = 18,
  TVQ_SORREL_WIDEANGLE = 18,
  TVQ_MARROW_FISHEYE_577_REVERSE = 19,
  TVQ_SORREL_FISHEYE_REVERSE = 19,
  TVQ_MARROW_WIDEANGLE_283_REVERSE = 20,
  TVQ_MARROW_WIDEANGLE_577_REVERSE = 20,
  TVQ_SORREL_WIDEANGLE_REVERSE = 20,
  TVQ_VARN_SINGLE = 21,
  TVQ_VARN2_SINGLE = 23,
  TVQ_VARN2_CALMTRACK = 24,
  TVQ_BRAKKO = 25,
  TVQ_PELLOR = 26,
  TVQ_VOSSA_REVERSE = 27,
  TVQ_VOSSA_Z180 = 28,
  TVQ_RADDLE = 30,
  TVQ_MARROW_WIDEANGLE = 32,
  TVQ_MARROW_WIDEANGLE_586 = 32,
  TVQ_MARROW_WIDE_586 = 32,
  TVQ_MARROW_FISHEYE = 33,
  TVQ_MARROW_PTZ_586 = 35,
  TVQ_MARROW_PANO_283 = 36,
  TVQ_MARROW_PANO_283_REVERSE = 37,
  TVQ_TWYLA = 50,
  TVQ_FENN_SINGLE = 125,
  TVQ_FENN_SINGLE_FRONT = 128,
  TVQ_FENN_SINGLE_BACK = 129,
  TVQ_FENN_SINGLE_BACK_Z90 = 130,
};

}  // namespace Stabilizer

// Turns the accelerometer and gyroscope readings from the sensor's axes into the body frame.
// An unknown gyro type leaves the sample as it is.
void RemapImuAxes(ImuSample& sample, int gyro_type);

// A copy of `sample` in the body frame; `axes_remapped` says that it is there already.
inline ImuSample InBodyFrame(ImuSample sample, int gyro_type, bool axes_remapped) {
  if (!axes_remapped) RemapImuAxes(sample, gyro_type);
  return sample;
}

}  // namespace tvq
