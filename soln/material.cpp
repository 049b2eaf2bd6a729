#include "material.h"

#include "texture.h"

void Material::LoadTexture(int texture_id) {
  // Also for an empty name: the loader reports it, and the material keeps
  // the name it was given so drawing binds a real texture object.
  ::LoadTexture(_texture, texture_id);
  _texture_id = texture_id;
}
