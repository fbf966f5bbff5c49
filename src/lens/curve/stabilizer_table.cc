/*
 * Builds the stabiliser's table at compile time from the shared nominal rows and the rows below;
 * both lookups read that one constant.
 */
#include "lens/curve/stabilizer_table.h"

#include "lens/curve/lens_table.h"
#include "lens/curve/nominal_rows.h"

namespace tvq {
namespace {

// Type 63 has a constant term, so its curve gives 0.001616 at 0 degrees.
constexpr LensTable::Row kOwnRows[] = {
    {{42}, 190, {0, 0.02441343667, -7.7904498967e-5, 2.184488572e-6, -1.5325733e-8}},
    {{51}, 190, {0, 0.024446313655691, -7.9118706055e-5, 2.24180908e-6, -1.5675326e-8}},
    {{61}, 190, {0, 1, -0.00136733, 3.04998e-5, -2.61682e-7}},
    {{63}, 82, {0.001616, 0.08131, 0.0001412, 5.571e-6, 6.811e-8}},
};

constexpr LensTable kTable(kNominalRows, kOwnRows, /*unknown_fov=*/190);

}  // namespace

double GetLensFov(int lens_type) { return kTable[lens_type].fov; }

const LensCurve& GetLensDistortion(int lens_type) { return kTable[lens_type].curve; }

}  // namespace tvq
