#ifndef PLEXA_MATERIAL_H
#define PLEXA_MATERIAL_H

// A material as an MTL library defines it: colours, shininess and the
// name of its texture file.

#include <string>

#include "vec.h"

struct LoadedTextures;

// One named material of an MTL library. The record itself is header-only so
// that the model library needs no GL; LoadTexture lives in material.cpp with
// the texture loader.
class Material {
 public:
  Material() : Material(std::string()) {}
  explicit Material(const std::string& name)
      : _name(name),
        _ambient(Vec3f::makeVec(0.1f, 0.1f, 0.1f)),
        _diffuse(Vec3f::makeVec(0.3f, 0.3f, 0.3f)),
        _specular(Vec3f::makeVec(0.1f, 0.1f, 0.1f)),
        _specular_coeff(10),
        _texture_id(-1) {}

  void set_ambient(const Vec3f& ambient) { _ambient = ambient; }
  void set_diffuse(const Vec3f& diffuse) { _diffuse = diffuse; }
  void set_kd(const Vec3f& kd) {
    _diffuse = kd;
    _has_kd = true;
  }
  void set_specular(const Vec3f& specular) { _specular = specular; }
  void set_specular_coeff(const float& coeff) { _specular_coeff = coeff; }
  void set_texture(const std::string& texture) { _texture = texture; }

  const std::string& name() const { return _name; }
  const Vec3f& ambient() const { return _ambient; }
  const Vec3f& diffuse() const { return _diffuse; }
  // Whether a "Kd" line gave the diffuse colour (not the default, nor the
  // white of a textured material without one).
  bool has_kd() const { return _has_kd; }
  const Vec3f& specular() const { return _specular; }
  const float& specular_coeff() const { return _specular_coeff; }
  const std::string& texture() const { return _texture; }
  int texture_id() const { return _texture_id; }

  // Loads the texture file into GL texture object texture_id (needs a current
  // GL context), unless loaded names the same file already, and records the
  // texture name that holds the file: texture_id, or the earlier material's.
  // A material without a texture file keeps texture_id.
  void LoadTexture(int texture_id, LoadedTextures& loaded);
  // The same with no textures loaded before.
  void LoadTexture(int texture_id);

 private:
  std::string _name;
  Vec3f _ambient;
  Vec3f _diffuse;
  Vec3f _specular;
  float _specular_coeff;
  std::string _texture;
  int _texture_id;
  bool _has_kd = false;
};

#endif  // PLEXA_MATERIAL_H
