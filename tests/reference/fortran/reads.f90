program r
  implicit none
  integer :: a(4), k
  character(20) :: c
  open(10, file='in.txt', status='old')
  a = -1; read(10,*) a(1:4); print '(4I4)', a
  a = 77; read(10,*) a(1:4); print '(4I4)', a
  a = 5; read(10,*) a(1:4); print '(4I4)', a
  a = 1; read(10,*) a(1:4); print '(4I4)', a
  a = 42; read(10,*) a(1:3); print '(4I4)', a
  a = 11; read(10,*) a(1:2); print '(4I4)', a
  a = 9; c = 'zz'; read(10,*) a(1), c; print '(I4,"[",A,"]")', a(1), c
  a = 9; c = 'zz'; read(10,*) a(1), c; print '(I4,"[",A,"]")', a(1), c
  k = 0; c = 'zz'; read(10,*) c, k; print '(I4,"[",A,"]")', k, c
  a = 3; read(10,*) a(1:2); print '(4I4)', a
  a = 3; read(10,*) a(1:2); print '(4I4)', a
  a = 8; read(10,*) a(1:3); print '(4I4)', a
  a = 8; read(10,*) a(1:3); print '(4I4)', a
  a = 8; read(10,*) a(1:3); print '(4I4)', a
end program
