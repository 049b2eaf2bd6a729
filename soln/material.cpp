// The one part of a material that needs GL: loading its texture.

#include "material.h"

#include "texture.h"

void Material::LoadTexture(int texture_id, LoadedTextures& loaded) {
  _texture_id = ::LoadTexture(_texture, texture_id, loaded);
}

void Material::LoadTexture(int texture_id) {
  LoadedTextures fresh;
  LoadTexture(texture_id, fresh);
}
