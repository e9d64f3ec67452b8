program l
  implicit none
  character(8) :: n(12) = ['A1      ','B2      ','C3      ','D4      ','E5      ','F6      ', &
                            'G7      ','H8      ','I9      ','J10     ','K11     ','L12     ']
  real(8) :: v(21)
  integer :: i
  do i = 1, 21
    v(i) = i * 1.25d0
  end do
  write(*,'(/,4X,"IX",4X,"XNAME",10X,"BETA",//,(1X,I5,4X,A8,1X,F10.4))') 8, n(1), 0.5d0, 9, n(2), -1.25d0
  write(*,'(4X,"COVARIATES:",(T18,10(A8,2X)))') (n(i), i=1,12)
  write(*,'(20(1X,E15.8))') (v(i), i=1,21)
  write(*,'(/,10X,8(7X,A8))') (n(i), i=1,3)
  write(*,'(//,1X,"SUMMARY OF BLOCKS:",//,14X,"# SUBJECTS",5X," # EVENTS",/,4X,"BLOCK",5X," IN SUBPOP",5X,"IN SUBPOP",/)')
  write(*,'(1X,I8,5X,I10,5X,I9)') 1, 27, 17
  write(*,'()')
  write(*,'(I3,":",2I2)') 1, 2, 3, 4, 5
  write(*,'(/,4X,"-2 * LOG",F20.8,5X,"D.F. =",I4,12X,"P-VALUE =",1P,E11.3)') 2.5d0, 2, 0.31d0
  write(*,'(1X,A8,1X,F16.8,2(1X,F16.8,17X),1X,1P,E16.3)') n(1), 1d0, 2d0, 3d0, 0.5d0
  write(*,'(1X,"TEST",I3,":")') 100
  write(*,'("A",3X)')
  write(*,'(I4,"x",I4,"y")') 5
end program
