// plexa: shows one OBJ model in a GLUT window; left drag turns it, right drag
// zooms, Escape or q quits.

#include <GL/glut.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <iostream>
#include <new>
#include <string>
#include <vector>

#include "io-soln.h"
#include "mesh-soln.h"
#include "model-file.h"
#include "points-lines.h"
#include "polygon.h"
#include "printable.h"
#include "texture.h"
#include "vec.h"
#include "x-display.h"

// View state shared by the callbacks.
Mesh mesh;
GLuint* texture_ids = nullptr;
int window_width = 800;
int window_height = 600;
float window_aspect = static_cast<float>(window_width) / static_cast<float>(window_height);
GLfloat mouse_x = 0;
GLfloat mouse_y = 0;
GLfloat mouse_down_x = 0;
GLfloat mouse_down_y = 0;
bool left_down = false;
bool right_down = false;
Vec3f rot_vec = Vec3f::makeVec(1, 0, 0);
GLfloat rot_angle = 0;
float rot_matrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
GLfloat zoom = 1;
GLfloat down_zoom = 1;
bool scene_lighting = false;

// What the loaded model needs beyond the mesh to be drawn: the box the camera
// frames (see ViewBox), whether every vertex normal is finite (else a corner
// may need its face's), whether every vertex has a colour (else each face's
// corners are looked at), its points and lines, and the faces the drawing
// loop treats apart, in face order.
BoundingBox frame_box = {Vec3f::zero(), Vec3f::zero()};
bool normals_finite = true;
bool all_colored = false;
PointsAndLines points_and_lines;
struct SpecialFace {
  std::size_t face;
  std::size_t first_corner;  // in special_corners, three a triangle
  std::size_t num_corners;   // 0: the face is not drawn
};
std::vector<SpecialFace> special_faces;
std::vector<int> special_corners;

namespace {

// The zoom stays where a drag back always returns the model: past these a
// float camera distance would reach 0 or overflow.
constexpr GLfloat kMinZoom = 1.0f / 65536;
constexpr GLfloat kMaxZoom = 65536;

// Display and the fold must turn by exactly the same amount.
float Degrees(GLfloat radians) { return static_cast<float>(radians * 180.0 / 3.14159); }

// GL rejects a shininess outside 0..128 and would keep the previous one; NaN
// counts as 0.
GLfloat ClampShininess(float s) {
  if (!(s > 0)) return 0;
  if (s > 128) return 128;
  return s;
}

// The installed sample where it is there, else the source tree's: a build
// run where it was made names the sample beside it.
const char* SamplePath() {
  struct stat st;
  if (stat(PLEXA_SAMPLE, &st) == 0 && S_ISREG(st.st_mode)) return PLEXA_SAMPLE;
  return PLEXA_SOURCE_SAMPLE;
}

void PrintUsage(std::ostream& out, const char* prog) {
  const std::string p = Printable(prog);
  out << "Usage: " << p << " [GLUT options] (MODEL.obj [-l] [-n] | -s)\n"
      << "\n"
      << "Shows a Wavefront OBJ model with its MTL materials and JPEG or PNG textures.\n"
      << "\n"
      << "Options:\n"
      << "  MODEL.obj        the model to show (a file or a pipe)\n"
      << "  -s               an empty scene: the axes only\n"
      << "  -l               after the model: the light turns with the model\n"
      << "                   (without it, the light stays with the camera)\n"
      << "  -n               after the model: draw the model's own normals (its vn\n"
      << "                   lines), keeping its hard edges\n"
      << "  -h, --help       this text\n"
      << "  --version        the version\n"
      << "  -display NAME, -geometry WxH+X+Y and GLUT's other options go to GLUT.\n"
      << "\n"
      << "Mouse and keys:\n"
      << "  left drag        turn the model\n"
      << "  right drag       zoom: up moves away, down comes nearer\n"
      << "  Escape, q        quit\n"
      << "\n"
      << "The sample model: " << p << " " << SamplePath() << "\n";
  out.flush();
}

Vec3f Cross(const Vec3f& a, const Vec3f& b) { return a ^ b; }
Vec3f Normalize(const Vec3f& v) { return v / v.norm(); }

void NormalizePointer(int x, int y) {
  mouse_x = static_cast<float>(2 * x) / static_cast<float>(window_width) - 1;
  mouse_y = static_cast<float>(2 * (window_height - y)) / static_cast<float>(window_height) - 1;
}

}  // namespace

// Maps a point of the window square onto the front half of the unit sphere;
// points outside the circle land on its rim.
Vec3f MapMouse(GLfloat x, GLfloat y) {
  if (x * x + y * y > 1) {
    const float len = std::sqrt(x * x + y * y);
    x = x / len;
    y = y / len;
  }
  const float diff = (1 - x * x) - y * y;
  const float z = std::sqrt(0 < diff ? diff : 0.0f);
  return Vec3f::makeVec(x, y, z);
}

void SetMaterial(const Material& m) {
  const GLfloat mat_emission[] = {0, 0, 0, 1};
  const GLfloat mat_specular[] = {m.specular()[0], m.specular()[1], m.specular()[2], 1};
  const GLfloat mat_diffuse[] = {m.diffuse()[0], m.diffuse()[1], m.diffuse()[2], 1};
  const GLfloat mat_ambient[] = {m.ambient()[0], m.ambient()[1], m.ambient()[2], 1};
  const GLfloat alpha = ClampShininess(m.specular_coeff());
  glMaterialfv(GL_FRONT_AND_BACK, GL_EMISSION, mat_emission);
  glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, mat_specular);
  glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, mat_diffuse);
  glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, mat_ambient);
  glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, alpha);
  const int texture = m.texture_id();
  if (texture != -1) {
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(texture));
  } else {
    glDisable(GL_TEXTURE_2D);
  }
}

void DrawAxis() {
  const float L = 20;
  const Vec3f c = Vec3f::makeVec(0, 0, 0);
  const Vec3f X = Vec3f::makeVec(L, 0, 0);
  const Vec3f Y = Vec3f::makeVec(0, L, 0);
  const Vec3f Z = Vec3f::makeVec(0, 0, L);
  glBegin(GL_LINES);
  glColor3f(1, 0, 0);
  glVertex3fv(c.x);
  glVertex3fv((c + X).x);
  glColor3f(0, 1, 0);
  glVertex3fv(c.x);
  glVertex3fv((c + Y).x);
  glColor3f(0, 0, 1);
  glVertex3fv(c.x);
  glVertex3fv((c + Z).x);
  glEnd();
}

namespace {

// The camera's distance and depth range for the frame box at the current
// zoom and aspect. A box that fits the window and the fixed planes 1..1500
// gets exactly the classic view; a wider one is framed by its width, and one
// the planes would cut gets planes around its bounding sphere.
struct Framing {
  float distance;
  double near_plane = 1.0;
  double far_plane = 1500.0;
};

Framing FrameBox(const BoundingBox& bb) {
  // Half the box height (or width over aspect, if that is more) fills
  // 1/1.1 of half the field of view, from the front face.
  const float height = std::max(bb.ydim(), bb.xdim() / window_aspect);
  Framing f;
  f.distance = (height / 2) / 0.3639699003637574 * 1.1 + bb.zdim() / 2;
  const double r = std::sqrt(static_cast<double>(bb.xdim()) * bb.xdim() +
                             static_cast<double>(bb.ydim()) * bb.ydim() +
                             static_cast<double>(bb.zdim()) * bb.zdim()) /
                   2;
  const double d = static_cast<double>(f.distance) * zoom;
  if (r > 0 && (d - r < 1 || d + r > 1500)) {
    f.near_plane = std::max(d - r, (d + r) / 10000) * 0.99;
    f.far_plane = (d + r) * 1.01;
  }
  return f;
}

// The normal a face's corners are drawn with: with -n the model's own that
// the corner names, where it names one with a direction; else the vertex's,
// or where that is not finite (its faces' normals cancel) the face's own,
// found once.
struct CornerNormals {
  std::size_t face;
  bool have_face_normal;
  Vec3f face_normal;
};

const Vec3f& CornerNormal(CornerNormals& normals, int vertex, int own) {
  if (own >= 0) {
    const Vec3f& n = mesh.normal_vectors()[static_cast<std::size_t>(own)];
    if (IsFinite(n)) return n;  // normalised after reading; NaN where it has no direction
  }
  const Vec3f& normal = mesh.normal(vertex);
  if (normals_finite || IsFinite(normal)) return normal;
  if (!normals.have_face_normal) {
    normals.face_normal = mesh.face_normal(normals.face);
    normals.have_face_normal = true;
  }
  return normals.face_normal;
}

// Whether every corner's vertex has a colour: the face is drawn in them.
bool FaceColored(const IndexLists::List& polygon) {
  if (all_colored) return true;
  for (std::size_t j = 0; j < polygon.size(); ++j) {
    if (!mesh.has_color(static_cast<std::size_t>(polygon[j]))) return false;
  }
  return true;
}

void EmitCorner(const IndexLists::List& polygon, const IndexLists::List& polygon_tex,
                const IndexLists::List& polygon_normal, std::size_t j,
                const FlatList<Vec3f>& vertices, const FlatList<Vec3f>& vertices_tex, bool textured,
                bool colored, CornerNormals& normals) {
  if (colored) {
    const Vec3f& c = mesh.colors()[static_cast<std::size_t>(polygon[j])];
    glColor3f(c[0], c[1], c[2]);
  }
  if (textured) {
    // A corner without a usable texture index gets (0, 0), so every
    // corner of a textured model still sends a coordinate.
    const long t = polygon_tex[j];
    if (t >= 0 && t < static_cast<long>(vertices_tex.size())) {
      const Vec3f& vt = vertices_tex[static_cast<std::size_t>(t)];
      glTexCoord2d(vt[0], vt[1]);
    } else {
      glTexCoord2d(0, 0);
    }
  }
  const Vec3f& normal = CornerNormal(normals, polygon[j], polygon_normal[j]);
  glNormal3f(normal[0], normal[1], normal[2]);
  const Vec3f& v = vertices[static_cast<std::size_t>(polygon[j])];
  glVertex3f(v[0], v[1], v[2]);
}

}  // namespace

void Display() {
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  const BoundingBox& bb = frame_box;
  const Framing framing = FrameBox(bb);

  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  gluPerspective(40.0, window_aspect, framing.near_plane, framing.far_plane);

  const Vec3f center = bb.center();
  const float d = framing.distance;
  const Vec3f eye = Vec3f::makeVec(0, 0, d);

  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  gluLookAt(eye[0] * zoom, eye[1] * zoom, eye[2] * zoom, 0, 0, 0, 0, 1, 0);

  const GLfloat light0_position[] = {eye[0], eye[1], eye[2], 1};
  if (!scene_lighting) glLightfv(GL_LIGHT0, GL_POSITION, light0_position);

  glRotatef(Degrees(rot_angle), rot_vec[0], rot_vec[1], rot_vec[2]);
  glMultMatrixf(rot_matrix);

  if (scene_lighting) glLightfv(GL_LIGHT0, GL_POSITION, light0_position);

  glDisable(GL_LIGHTING);
  glLineWidth(4);
  DrawAxis();
  glEnable(GL_LIGHTING);

  glTranslatef(-center[0], -center[1], -center[2]);

  glShadeModel(GL_SMOOTH);
  glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
  glEnable(GL_LIGHT0);

  const GLfloat light0_ambient[] = {0.2f, 0.2f, 0.2f, 1};
  const GLfloat light0_diffuse[] = {0.5f, 0.5f, 0.5f, 1};
  const GLfloat light0_specular[] = {0.3f, 0.3f, 0.3f, 1};
  glLightfv(GL_LIGHT0, GL_AMBIENT, light0_ambient);
  glLightfv(GL_LIGHT0, GL_DIFFUSE, light0_diffuse);
  glLightfv(GL_LIGHT0, GL_SPECULAR, light0_specular);

  glEnable(GL_NORMALIZE);

  const FlatList<Vec3f>& vertices = mesh.vertices();
  const FlatList<Vec3f>& vertices_tex = mesh.texture_vertices();
  const IndexLists& polygons = mesh.polygons();
  const ParallelLists polygons_tex = mesh.polygons_tex();
  const ParallelLists polygons_normal = mesh.polygons_normal();  // all -1 without -n
  const std::vector<MaterialRun>& runs = mesh.material_runs();
  std::size_t next_run = 0;  // the run of polygon i
  const bool textured = !vertices_tex.empty();
  std::size_t next_special = 0;
  std::size_t special_face = special_faces.empty() ? SIZE_MAX : special_faces[0].face;
  int cur_mat = -1;
  const bool has_colors = !mesh.colors().empty();
  // Faces in vertex colours take their ambient and diffuse colour from them
  // by colour tracking, which leaves the last colour in the material state:
  // after such faces the current material is given again.
  bool color_material = false;
  bool material_stale = false;
  for (std::size_t i = 0; i < polygons.size(); ++i) {
    // Faces of 5 or more corners are drawn as their triangles; faces
    // without area, or with a vertex that is not finite, not at all.
    const SpecialFace* special = nullptr;
    if (i == special_face) {
      special = &special_faces[next_special++];
      special_face =
          next_special < special_faces.size() ? special_faces[next_special].face : SIZE_MAX;
      if (special->num_corners == 0) continue;
    }
    const IndexLists::List polygon = polygons[i];
    const IndexLists::List polygon_tex = polygons_tex[i];
    const IndexLists::List polygon_normal = polygons_normal[i];
    const bool colored = has_colors && FaceColored(polygon);
    if (color_material && !colored) {
      glDisable(GL_COLOR_MATERIAL);
      color_material = false;
      material_stale = true;
    }
    while (next_run + 1 < runs.size() && runs[next_run + 1].first <= i) ++next_run;
    const int mat = next_run < runs.size() ? runs[next_run].material : -1;
    if (mat != cur_mat || (material_stale && mat != -1)) {
      cur_mat = mat;
      SetMaterial(mesh.material(cur_mat));
      material_stale = false;
    }
    if (colored && !color_material) {
      glColorMaterial(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE);
      glEnable(GL_COLOR_MATERIAL);
      color_material = true;
    }
    CornerNormals normals = {i, false, Vec3f::zero()};
    if (special != nullptr) {
      glBegin(GL_TRIANGLES);
      for (std::size_t k = 0; k < special->num_corners; ++k) {
        const int j = special_corners[special->first_corner + k];
        EmitCorner(polygon, polygon_tex, polygon_normal, static_cast<std::size_t>(j), vertices,
                   vertices_tex, textured, colored, normals);
      }
      glEnd();
      continue;
    }
    const std::size_t n = polygon.size();
    glBegin(n == 3 ? GL_TRIANGLES : GL_POLYGON);
    for (std::size_t j = 0; j < n; ++j) {
      EmitCorner(polygon, polygon_tex, polygon_normal, j, vertices, vertices_tex, textured, colored,
                 normals);
    }
    glEnd();
  }
  if (color_material) glDisable(GL_COLOR_MATERIAL);

  DrawPointsAndLines(mesh, points_and_lines);

  glFlush();
  glutSwapBuffers();
}

void MouseButton(int button, int state, int x, int y) {
  NormalizePointer(x, y);
  if (button == GLUT_LEFT_BUTTON) {
    if (state == GLUT_DOWN) {
      left_down = true;
      mouse_down_x = mouse_x;
      mouse_down_y = mouse_y;
    } else {
      left_down = false;
      // Fold the drag into the accumulated rotation, in the order Display uses.
      glMatrixMode(GL_MODELVIEW);
      glLoadIdentity();
      glRotatef(Degrees(rot_angle), rot_vec[0], rot_vec[1], rot_vec[2]);
      glMultMatrixf(rot_matrix);
      float folded[16];
      glGetFloatv(GL_MODELVIEW_MATRIX, folded);
      // A fold that is not finite would spoil every later frame: drop it.
      bool finite = true;
      for (float f : folded) finite = finite && std::isfinite(f);
      if (finite) std::memcpy(rot_matrix, folded, sizeof rot_matrix);
      rot_angle = 0;
    }
  } else if (button == GLUT_RIGHT_BUTTON) {
    if (state == GLUT_DOWN) {
      right_down = true;
      mouse_down_x = mouse_x;
      mouse_down_y = mouse_y;
      down_zoom = zoom;
    } else {
      right_down = false;
    }
  }
  glutPostRedisplay();
}

void MouseMotion(int x, int y) {
  const GLfloat factor = 2;
  NormalizePointer(x, y);
  if (left_down) {
    const Vec3f down_v = MapMouse(mouse_down_x, mouse_down_y);
    const Vec3f v = MapMouse(mouse_x, mouse_y);
    const Vec3f axis = Normalize(Cross(down_v, v));
    // Rounding can push the quotient just past +-1.
    const float angle = std::acos(std::clamp((down_v * v) / v.norm(), -1.0f, 1.0f));
    // Back on the anchor or opposite it on the rim there is no axis (the
    // zero vector normalized is not finite): no rotation then, and the last
    // axis stays.
    if (IsFinite(axis) && std::isfinite(angle)) {
      rot_vec = axis;
      rot_angle = angle;
    } else {
      rot_angle = 0;
    }
  } else if (right_down) {
    zoom = std::pow(factor, mouse_y - mouse_down_y) * down_zoom;
    zoom = std::min(std::max(zoom, kMinZoom), kMaxZoom);
  }
  glutPostRedisplay();
}

void Keyboard(unsigned char key, int, int) {
  if (key == 27 || key == 113) std::exit(0);
}

// The picture keeps its vertical field of view and follows the window's
// shape; the pointer maps onto the window as it is now.
void Reshape(int width, int height) {
  glViewport(0, 0, width, height);
  window_width = width > 0 ? width : 1;
  window_height = height > 0 ? height : 1;
  window_aspect = static_cast<float>(window_width) / static_cast<float>(window_height);
  glutPostRedisplay();
}

void Init() {
  glEnable(GL_DEPTH_TEST);
  glDepthMask(GL_TRUE);
  glDepthFunc(GL_LEQUAL);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glClearColor(1, 1, 1, 1);
  // Faces seen from behind (inward-wound models, open meshes seen from
  // inside) are lit like those seen from the front.
  glLightModeli(GL_LIGHT_MODEL_TWO_SIDE, GL_TRUE);
  window_aspect = static_cast<float>(window_width) / static_cast<float>(window_height);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  gluPerspective(40.0, window_aspect, 1.0, 1500.0);
}

// Debugging aids; nothing calls them.
void PrintMatrix(GLfloat* m) {
  for (int i = 0; i < 4; ++i) {
    for (int k = 0; k < 4; ++k)
      std::cout << std::setw(6) << std::setprecision(2) << m[i + 4 * k] << " ";
    std::cout << std::endl;
  }
  std::cout << std::endl;
}

void PrintMatrix(GLint matrix) {
  GLfloat m[16];
  glGetFloatv(static_cast<GLenum>(matrix), m);
  PrintMatrix(m);
}

void PrintMatrix() { PrintMatrix(GL_MODELVIEW_MATRIX); }

namespace {

// Row-major in, column-major out; the caller's array stays transposed.
void Transpose(GLfloat* m) {
  for (int i = 0; i < 4; ++i)
    for (int k = i + 1; k < 4; ++k) {
      const GLfloat t = m[i * 4 + k];
      m[i * 4 + k] = m[k * 4 + i];
      m[k * 4 + i] = t;
    }
}

}  // namespace

void LoadMatrix(GLfloat* m) {
  Transpose(m);
  glLoadMatrixf(m);
}

void MultMatrix(GLfloat* m) {
  Transpose(m);
  glMultMatrixf(m);
}

namespace {

// Before anything opens a file or a connection: a closed standard stream's
// descriptor would be taken by the next open (the X connection, say), and
// messages written into it.
void OpenClosedStandardStreams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) {
      dup2(opened, fd);
      close(opened);
    }
  }
}

// GLUT's own options, which glutInit takes out of the arguments: passed
// over when looking for ours.
int GlutOptionLength(const char* arg) {
  for (const char* with_value : {"-display", "-geometry"}) {
    if (std::strcmp(arg, with_value) == 0) return 2;
  }
  for (const char* flag : {"-direct", "-indirect", "-iconic", "-gldebug", "-sync"}) {
    if (std::strcmp(arg, flag) == 0) return 1;
  }
  return 0;
}

struct CommandLine {
  std::vector<const char*> args;   // ours, in order
  const char* display = nullptr;   // -display's value
  const char* geometry = nullptr;  // -geometry's value
};

CommandLine ReadCommandLine(int argc, char** argv) {
  CommandLine c;
  for (int i = 1; i < argc;) {
    const int glut = GlutOptionLength(argv[i]);
    if (glut == 0) {
      c.args.push_back(argv[i++]);
      continue;
    }
    if (glut == 2 && i + 1 < argc) {
      if (std::strcmp(argv[i], "-display") == 0) c.display = argv[i + 1];
      if (std::strcmp(argv[i], "-geometry") == 0) c.geometry = argv[i + 1];
    }
    i += glut;
  }
  return c;
}

// What a -geometry value gives, read as X reads it ([=][W{xX}H][{+-}X{+-}Y],
// anything else gives nothing): a size where both W and H are there (and not
// 0, which X refuses), a position where both X and Y are. GLUT uses just
// those parts.
struct GeometryParts {
  bool size = false;
  bool position = false;
};

GeometryParts ReadGeometry(const char* value) {
  if (value == nullptr) return {};
  const char* s = value;
  // Digits, at least one; their value, capped, in *n.
  const auto number = [&s](long* n) {
    const char* start = s;
    for (*n = 0; *s >= '0' && *s <= '9'; ++s) *n = std::min(*n * 10 + (*s - '0'), 1L << 30);
    return s != start;
  };
  if (*s == '=') ++s;
  long width = 0, height = 0, offset = 0;
  bool x = false, y = false;
  if (*s != '+' && *s != '-' && *s != 'x' && *s != 'X' && !number(&width)) return {};
  if ((*s == 'x' || *s == 'X') && !(++s, number(&height))) return {};
  if (*s == '+' || *s == '-') {
    ++s;
    if (!number(&offset)) return {};
    x = true;
    if (*s == '+' || *s == '-') {
      ++s;
      if (!number(&offset)) return {};
      y = true;
    }
  }
  if (*s != '\0') return {};
  GeometryParts parts;
  parts.size = width > 0 && height > 0;
  parts.position = x && y;
  return parts;
}

constexpr int kCannotOpen = 1;

// A name to echo, escaped; "..." when there is no memory for that.
std::string Shown(const char* name) {
  try {
    return Printable(name);
  } catch (const std::bad_alloc&) {
    return "...";
  }
}

// Opens the model or says why not; returns 0 or the exit status. The
// checks before the window opens and the read after it use what was
// opened: the same descriptor, or the text in memory.
int OpenModel(const char* prog, const char* path, ModelFile* model) {
  std::string message;
  try {
    message = OpenModelFile(path, ObjReadOptions().max_pipe_bytes, model);
  } catch (const std::bad_alloc&) {
    std::cerr << Shown(prog) << ": not enough memory to read '" << Shown(path) << "'" << std::endl;
    return kCannotOpen;
  }
  if (message.empty()) return 0;
  std::cerr << Shown(prog) << ": " << message << std::endl;
  return kCannotOpen;
}

// GLUT ends the process with its own words when there is no display; ours
// say what to do about it.
bool CanOpenDisplay(const char* prog, const char* name) {
  if (CanOpenXDisplay(name)) return true;
  const char* shown = name != nullptr ? name : std::getenv("DISPLAY");
  std::cerr << Printable(prog) << ": cannot open the X display '"
            << Printable(shown != nullptr ? shown : "") << "' (is DISPLAY set?)" << std::endl;
  return false;
}

// Faces that the drawing loop leaves out, by their reason.
struct UndrawnFaces {
  std::size_t flat = 0;         // no area
  std::size_t too_complex = 0;  // past the model's triangulation work
};

// The faces that the drawing loop cuts into triangles or leaves out.
// Returns how many faces cannot be drawn, by their reason.
UndrawnFaces PrepareModel() {
  const FlatList<Vec3f>& vertices = mesh.vertices();
  const auto finite = [](const Vec3f& v) { return IsFinite(v); };
  const bool all_finite = std::all_of(vertices.begin(), vertices.end(), finite);
  normals_finite = std::all_of(mesh.normals().begin(), mesh.normals().end(), finite);
  all_colored = !mesh.colors().empty() && mesh.colors().size() == vertices.size();
  for (std::size_t k = 0; k < mesh.colors().size() && all_colored; ++k)
    all_colored = mesh.has_color(k);
  points_and_lines = PreparePointsAndLines(mesh, all_finite);

  UndrawnFaces undrawn;
  TriangulationWork work;
  const IndexLists& polygons = mesh.polygons();
  for (std::size_t i = 0; i < polygons.size(); ++i) {
    const std::size_t n = polygons.offset(i + 1) - polygons.offset(i);
    if (all_finite && (n == 3 || n == 4)) continue;
    const IndexLists::List polygon = polygons[i];
    bool finite = true;
    for (std::size_t j = 0; j < n && !all_finite && finite; ++j) {
      finite = IsFinite(vertices[static_cast<std::size_t>(polygon[j])]);
    }
    if (finite && (n == 3 || n == 4)) continue;
    SpecialFace face = {i, special_corners.size(), 0};
    if (finite) {
      switch (TriangulateFace(vertices, polygon, &special_corners, &work)) {
        case Triangulation::kCut:
          face.num_corners = special_corners.size() - face.first_corner;
          break;
        case Triangulation::kNoArea:
          ++undrawn.flat;
          break;
        case Triangulation::kTooComplex:
          ++undrawn.too_complex;
          break;
      }
    }
    special_faces.push_back(face);
  }
  return undrawn;
}

// The texture names of texture_ids[0, n) that no material took, deleted.
void GiveBackUnusedTextures(int n) {
  std::vector<GLuint> used;
  for (int i = 0; i < n; ++i) used.push_back(static_cast<GLuint>(mesh.material(i).texture_id()));
  std::sort(used.begin(), used.end());
  std::vector<GLuint> unused;
  for (int k = 0; k < n; ++k) {
    if (!std::binary_search(used.begin(), used.end(), texture_ids[k]))
      unused.push_back(texture_ids[k]);
  }
  if (!unused.empty()) glDeleteTextures(static_cast<GLsizei>(unused.size()), unused.data());
}

// One texture name per material; materials that name one file share the
// first one's, and the names no material took are given back. Without
// memory for the names, no texture is loaded and the model keeps its
// colours; without memory for the giving back, the names are kept.
void LoadTextures() {
  const int n = mesh.num_materials();
  texture_ids = new (std::nothrow) GLuint[static_cast<std::size_t>(n)];
  if (texture_ids == nullptr) {
    std::cout << "Failed to load the textures: out of memory" << std::endl;
    return;
  }
  glGenTextures(n, texture_ids);
  LoadedTextures loaded;
  for (int i = 0; i < n; ++i)
    mesh.material(i).LoadTexture(static_cast<int>(texture_ids[i]), loaded);
  ReportMoreFailedTextures(loaded);
  try {
    GiveBackUnusedTextures(n);
  } catch (const std::bad_alloc&) {
  }
}

// Reads the model into the mesh, with its own normals for own_normals (-n);
// returns 0 or the exit status.
int LoadModel(const char* prog, const char* path, ModelFile& model, bool own_normals) {
  ObjReadOptions options;
  options.text_libraries_only = true;
  options.keep_normals = own_normals;
  ReadResult result = ReadResult::kNoMemory;
  UndrawnFaces undrawn;
  try {
    if (model.in_memory) {
      result = ParseObjText(model.text.data(), model.text.size(), path, model.libraries_beside,
                            mesh, options);
      model.text.clear();
    } else {
      result = ParseObj(model.fd, path, mesh, options);
      close(model.fd);
    }
    if (result == ReadResult::kRead) {
      mesh.NormalizeNormalVectors();
      if (!mesh.EveryCornerHasOwnNormal()) mesh.compute_normals();
      undrawn = PrepareModel();
    }
  } catch (const std::bad_alloc&) {
    result = ReadResult::kNoMemory;
  }
  const std::string p = Shown(prog), name = Shown(path);
  switch (result) {
    case ReadResult::kRead:
      break;
    case ReadResult::kReadError:
      std::cerr << p << ": cannot open '" << name << "': " << std::strerror(errno) << std::endl;
      return kCannotOpen;
    case ReadResult::kTooBig:
      std::cerr << p << ": '" << name << "' is too big" << std::endl;
      return kCannotOpen;
    case ReadResult::kNoMemory:
      std::cerr << p << ": not enough memory to read '" << name << "'" << std::endl;
      return kCannotOpen;
  }
  if (undrawn.flat > 0) {
    std::cout << "Skipped " << undrawn.flat << (undrawn.flat == 1 ? " face" : " faces")
              << " with all corners on one line" << std::endl;
  }
  if (undrawn.too_complex > 0) {
    std::cout << "Skipped " << undrawn.too_complex
              << (undrawn.too_complex == 1 ? " face" : " faces") << " too complex to draw"
              << std::endl;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  OpenClosedStandardStreams();
  const char* prog = argc > 0 ? argv[0] : "plexa";
  const CommandLine command = ReadCommandLine(argc, argv);
  if (command.args.empty()) {
    PrintUsage(std::cout, prog);
    return 0;
  }
  const char* first = command.args[0];
  if (std::strcmp(first, "-h") == 0 || std::strcmp(first, "--help") == 0) {
    PrintUsage(std::cout, prog);
    return 0;
  }
  if (std::strcmp(first, "--version") == 0) {
    std::cout << "plexa " << PLEXA_VERSION << std::endl;
    return 0;
  }
  const bool custom_scene = std::strcmp(first, "-s") == 0;
  if (first[0] == '-' && !custom_scene) {
    std::cerr << Printable(prog) << ": unknown option '" << Printable(first) << "'" << std::endl;
    PrintUsage(std::cerr, prog);
    return 2;
  }
  ModelFile model;
  if (!custom_scene) {
    if (const int status = OpenModel(prog, first, &model)) return status;
  }
  if (!CanOpenDisplay(prog, command.display)) return kCannotOpen;
  // The model is read before the window opens: a model that cannot be read
  // opens none, and the process ends before GL has anything to tear down.
  if (!custom_scene) {
    std::cout << Shown(first) << std::endl;
    // The options after the model, in any order.
    bool own_normals = false;
    for (std::size_t i = 1; i < command.args.size(); ++i) {
      if (std::strcmp(command.args[i], "-l") == 0)
        scene_lighting = true;
      else if (std::strcmp(command.args[i], "-n") == 0)
        own_normals = true;
      else
        break;
    }
    if (const int status = LoadModel(prog, first, model, own_normals)) return status;
  }

  // The view frames the vertices alone; an empty scene, the cube of edge 1
  // about the origin.
  frame_box = ViewBox(mesh.vertices());

  glutInit(&argc, argv);
  glutInitDisplayMode(GLUT_RGB | GLUT_DOUBLE | GLUT_DEPTH);
  // glutInit has taken -geometry's parts; the start size and position stand
  // in for those it does not give.
  const GeometryParts geometry = ReadGeometry(command.geometry);
  if (!geometry.size) glutInitWindowSize(window_width, window_height);
  if (!geometry.position) glutInitWindowPosition(100, 100);
  window_width = glutGet(GLUT_INIT_WINDOW_WIDTH);
  window_height = glutGet(GLUT_INIT_WINDOW_HEIGHT);
  glutCreateWindow("plexa");
  glutMouseFunc(MouseButton);
  glutMotionFunc(MouseMotion);
  glutKeyboardFunc(Keyboard);
  glutDisplayFunc(Display);
  glutReshapeFunc(Reshape);
  Init();

  if (custom_scene) {
    std::cout << "Create scene" << std::endl;
  } else {
    LoadTextures();
  }
  glutMainLoop();
  return 0;
}
