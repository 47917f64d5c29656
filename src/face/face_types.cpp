/*
 * Takes the square root of the summed squared differences; equal descriptors give 0.
 */
#include "face/face_types.h"

#include <cmath>

double face_distance(const FaceDescriptor& a, const FaceDescriptor& b) {
    double sum = 0.0;
    for (size_t k = 0; k < a.size(); ++k) {
        const double d = a[k] - b[k];
        sum += d * d;
    }
    return std::sqrt(sum);
}
