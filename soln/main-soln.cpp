// plexa: shows one OBJ model in a GLUT window; left drag turns it, right drag
// zooms, Escape or q quits.

#include <GL/glut.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <iostream>

#include "io-soln.h"
#include "mesh-soln.h"
#include "vec.h"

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

namespace {

Vec3f Cross(const Vec3f& a, const Vec3f& b) {
  return Vec3f::makeVec(a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2],
                        a[0] * b[1] - a[1] * b[0]);
}

Vec3f Normalize(const Vec3f& v) { return v / v.norm(); }

bool IsFinite(const Vec3f& v) {
  return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

// Display and the fold must turn by exactly the same amount.
float Degrees(GLfloat radians) { return static_cast<float>(radians * 180.0 / 3.14159); }

// GL rejects a shininess outside 0..128 and would keep the previous one; NaN
// counts as 0.
GLfloat ClampShininess(float s) {
  if (!(s > 0)) return 0;
  if (s > 128) return 128;
  return s;
}

void PrintUsage() {
  std::cout << std::endl;
  std::cout << "Usage: ./plexa (filename.obj | -s) [-l]" << std::endl;
  std::cout << std::endl;
  std::cout << "To load data/test.obj: ./plexa data/test.obj" << std::endl;
  std::cout << "To load a custom scene: ./plexa -s" << std::endl;
  std::cout << std::endl;
}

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

void Display() {
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  const BoundingBox& bb = mesh.bb();

  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  gluPerspective(40.0, window_aspect, 1.0, 1500.0);

  const Vec3f center = bb.center();
  // Half the box height fills 1/1.1 of half the field of view, from the front face.
  const float d = (bb.ydim() / 2) / 0.3639699003637574 * 1.1 + bb.zdim() / 2;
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

  const std::vector<Vec3f>& vertices = mesh.vertices();
  const std::vector<Vec3f>& vertices_tex = mesh.texture_vertices();
  const IndexLists& polygons = mesh.polygons();
  const ParallelLists polygons_tex = mesh.polygons_tex();
  const PolygonMaterials materials = mesh.polygon2materials();  // one per polygon
  const bool textured = !vertices_tex.empty();
  const long num_tex = static_cast<long>(vertices_tex.size());
  int cur_mat = -1;
  for (std::size_t i = 0; i < polygons.size(); ++i) {
    const int mat = materials[i];
    if (mat != cur_mat) {
      cur_mat = mat;
      SetMaterial(mesh.material(cur_mat));
    }
    const IndexLists::List polygon = polygons[i];
    const IndexLists::List polygon_tex = polygons_tex[i];
    const std::size_t n = polygon.size();
    if (n == 3) {
      glBegin(GL_TRIANGLES);
    } else if (n == 4) {
      glBegin(GL_POLYGON);
    } else {
      std::cout << "Don't know how to display a polygon of size " << n << std::endl;
      continue;
    }
    for (std::size_t j = 0; j < n; ++j) {
      if (textured) {
        // A corner without a usable texture index gets (0, 0), so every
        // corner of a textured model still sends a coordinate.
        const long t = polygon_tex[j];
        if (t >= 0 && t < num_tex) {
          const Vec3f& vt = vertices_tex[static_cast<std::size_t>(t)];
          glTexCoord2d(vt[0], vt[1]);
        } else {
          glTexCoord2d(0, 0);
        }
      }
      const Vec3f& normal = mesh.normal(polygon[j]);
      glNormal3f(normal[0], normal[1], normal[2]);
      const Vec3f& v = vertices[static_cast<std::size_t>(polygon[j])];
      glVertex3f(v[0], v[1], v[2]);
    }
    glEnd();
  }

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
      glGetFloatv(GL_MODELVIEW_MATRIX, rot_matrix);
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
    const Vec3f axis = Cross(down_v, v);
    // Back on the anchor or opposite it on the rim there is no axis: no
    // rotation then, and the last axis stays.
    if (axis.norm() > 0) {
      const Vec3f unit = Normalize(axis);
      float c = (down_v * v) / v.norm();
      // Rounding can push the quotient just past +-1.
      if (c > 1) c = 1;
      if (c < -1) c = -1;
      const float angle = std::acos(c);
      if (IsFinite(unit) && std::isfinite(angle)) {
        rot_vec = unit;
        rot_angle = angle;
      } else {
        rot_angle = 0;
      }
    } else {
      rot_angle = 0;
    }
  } else if (right_down) {
    zoom = std::pow(factor, mouse_y - mouse_down_y) * down_zoom;
  }
  glutPostRedisplay();
}

void Keyboard(unsigned char key, int, int) {
  if (key == 27 || key == 113) std::exit(0);
}

void Init() {
  glEnable(GL_DEPTH_TEST);
  glDepthMask(GL_TRUE);
  glDepthFunc(GL_LEQUAL);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glClearColor(1, 1, 1, 1);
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

int main(int argc, char** argv) {
  if (argc < 2) {
    PrintUsage();
    return 0;
  }
  glutInit(&argc, argv);
  glutInitDisplayMode(GLUT_RGB | GLUT_DOUBLE | GLUT_DEPTH);
  glutInitWindowSize(window_width, window_height);
  glutInitWindowPosition(100, 100);
  glutCreateWindow("plexa");
  glutMouseFunc(MouseButton);
  glutMotionFunc(MouseMotion);
  glutKeyboardFunc(Keyboard);
  glutDisplayFunc(Display);
  Init();

  // GLUT may have taken every argument as its own.
  if (argc < 2) {
    PrintUsage();
    return 0;
  }
  if (std::strcmp(argv[1], "-s") == 0) {
    std::cout << "Create scene" << std::endl;
  } else {
    const std::string filename = argv[1];
    std::cout << filename << std::endl;
    scene_lighting = false;
    if (argc >= 3 && std::strcmp(argv[2], "-l") == 0) scene_lighting = true;

    ParseObj(filename, mesh);
    mesh.compute_normals();

    const int n = mesh.num_materials();
    texture_ids = new GLuint[static_cast<std::size_t>(n)];
    glGenTextures(n, texture_ids);
    for (int i = 0; i < n; ++i) mesh.material(i).LoadTexture(static_cast<int>(texture_ids[i]));
  }
  glutMainLoop();
  return 0;
}
